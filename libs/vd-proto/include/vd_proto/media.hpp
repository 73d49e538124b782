#pragma once
// The binary messages of the "sound" and "mic" channels: a 16-byte header of
// little-endian numbers (version 1, stream, frames, sequence, timestamp) and
// one encoded audio frame.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace vd_proto {

struct MediaPacket {
    std::uint8_t stream = 0;      // 1 the microphone, 2 the host's sound
    std::uint16_t frames = 0;     // audio frames per channel
    std::uint32_t sequence = 0;   // one more than the sender's previous packet
    std::uint64_t timestamp = 0;  // first sample, sender's clock, 100 ns units
    std::vector<std::uint8_t> payload;
    bool operator==(const MediaPacket&) const = default;
};

// A packet read in place: the payload stays in the message, so a reader on
// the audio path does not allocate for every packet.
struct MediaView {
    std::uint8_t stream = 0;
    std::uint16_t frames = 0;
    std::uint32_t sequence = 0;
    std::uint64_t timestamp = 0;
    std::span<const std::uint8_t> payload;
};

struct MediaHeader {
    static constexpr std::size_t size = 16;
    static constexpr std::uint8_t version = 1;

    // Nothing when shorter than the header or of another version; no field is
    // checked further. The payload is copied out.
    static std::optional<MediaPacket> parse(std::span<const std::uint8_t> bytes);
    static std::optional<MediaPacket> parse(std::span<const std::byte> bytes);
    // The same reading, with the payload left in `bytes`.
    static std::optional<MediaView> view(std::span<const std::uint8_t> bytes);
    // The header and the payload; cannot fail.
    static std::vector<std::uint8_t> encode(const MediaPacket& packet);
};

}  // namespace vd_proto
