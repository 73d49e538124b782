#pragma once
// RTP packets (RFC 3550) as the video path reads them: a view into the
// datagram's bytes, never a copy, so that the receive path costs one parse per
// packet. Header extensions of both the one-byte and the two-byte form
// (RFC 8285) are found by id. The writer exists for retransmission
// unwrapping, tests and benchmarks.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace vd_rtc::media {

using Bytes = std::span<const std::uint8_t>;

struct RtpPacket {
    bool marker = false;
    std::uint8_t payload_type = 0;
    std::uint16_t sequence = 0;
    std::uint32_t timestamp = 0;
    std::uint32_t ssrc = 0;
    // 0xBEDE for one-byte elements, 0x100x for two-byte ones; 0 without an extension block.
    std::uint16_t extension_profile = 0;
    Bytes extensions;  // the elements, without the 4-byte block header
    Bytes payload;     // padding removed
};

// True for datagrams that are RTCP on a multiplexed port (RFC 5761: packet types 64 to 95
// once the marker bit is masked off).
bool is_rtcp(Bytes datagram);

// Nothing when the bytes are not a well-formed version-2 RTP packet.
std::optional<RtpPacket> read_rtp(Bytes datagram);

// The value of extension element `id` (1 to 14 for one-byte, 1 to 255 for two-byte elements).
std::optional<Bytes> find_extension(const RtpPacket& packet, std::uint8_t id);

struct RtpExtension {
    std::uint8_t id = 0;
    std::vector<std::uint8_t> value;  // 1 to 16 bytes, written in the one-byte form
};

std::vector<std::uint8_t> write_rtp(const RtpPacket& header, std::span<const RtpExtension> extensions,
                                    Bytes payload);

}  // namespace vd_rtc::media
