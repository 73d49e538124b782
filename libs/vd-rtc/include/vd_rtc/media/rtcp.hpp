#pragma once
// RTCP (RFC 3550, with the feedback messages of RFC 4585) as a receive-only
// video peer uses it: compound packets are read into records, and the few
// kinds this side sends (receiver report, SDES, generic NACK, PLI) are
// written. Everything else a sender may send (REMB, transport-wide feedback,
// XR, APP) is read past and kept only as its type.

#include "vd_rtc/media/rtp_packet.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace vd_rtc::media {

struct ReportBlock {
    std::uint32_t ssrc = 0;
    std::uint8_t fraction_lost = 0;    // of 256, since the previous report
    std::int32_t cumulative_lost = 0;  // 24-bit signed on the wire
    std::uint32_t highest_sequence = 0;  // extended: cycles in the high 16 bits
    std::uint32_t jitter = 0;          // in RTP timestamp units
    std::uint32_t last_sr = 0;         // middle 32 bits of the last SR's NTP time
    std::uint32_t delay_since_last_sr = 0;  // in 1/65536 s
    bool operator==(const ReportBlock&) const = default;
};

struct SenderReport {
    std::uint32_t ssrc = 0;
    std::uint64_t ntp_time = 0;
    std::uint32_t rtp_timestamp = 0;
    std::uint32_t packet_count = 0;
    std::uint32_t octet_count = 0;
    std::vector<ReportBlock> reports;
    bool operator==(const SenderReport&) const = default;
};

struct ReceiverReport {
    std::uint32_t ssrc = 0;
    std::vector<ReportBlock> reports;
    bool operator==(const ReceiverReport&) const = default;
};

struct SdesChunk {
    std::uint32_t ssrc = 0;
    std::string cname;  // other items are skipped
    bool operator==(const SdesChunk&) const = default;
};

struct Sdes {
    std::vector<SdesChunk> chunks;
    bool operator==(const Sdes&) const = default;
};

struct Bye {
    std::vector<std::uint32_t> ssrcs;
    bool operator==(const Bye&) const = default;
};

// Generic NACK (RFC 4585 6.2.1): the sequence numbers asked for, in FCI order.
struct Nack {
    std::uint32_t sender_ssrc = 0;
    std::uint32_t media_ssrc = 0;
    std::vector<std::uint16_t> sequences;
    bool operator==(const Nack&) const = default;
};

// Picture loss indication (RFC 4585 6.3.1).
struct Pli {
    std::uint32_t sender_ssrc = 0;
    std::uint32_t media_ssrc = 0;
    bool operator==(const Pli&) const = default;
};

struct OtherRtcp {
    std::uint8_t packet_type = 0;
    std::uint8_t count = 0;  // the format field for feedback messages
    bool operator==(const OtherRtcp&) const = default;
};

using RtcpPacket = std::variant<SenderReport, ReceiverReport, Sdes, Bye, Nack, Pli, OtherRtcp>;

// Nothing when any packet of the compound is malformed: lengths are checked before every read.
std::optional<std::vector<RtcpPacket>> read_rtcp(Bytes compound);

// One compound packet of the records in order; `OtherRtcp` records are not written.
std::vector<std::uint8_t> write_rtcp(std::span<const RtcpPacket> packets);

}  // namespace vd_rtc::media
