/*
 * Reads and writes the 16-byte header and the payload behind it. Both forms of parse end in view,
 * so the header is checked in one place, and parse then copies the payload. A view points into the
 * caller's bytes and must not outlive them.
 */
#include "vd_proto/media.hpp"

#include <algorithm>

namespace vd_proto {
namespace {

template <typename T>
T little_endian(const std::uint8_t* p) {
    T v = 0;
    // Byte i belongs 8 * i bits up: 34 12 in hex reads as 0x1234. The byte is widened to T before
    // the shift, since an int could not hold the upper bytes of a 64-bit value.
    for (std::size_t i = 0; i < sizeof(T); ++i) v = static_cast<T>(v | static_cast<T>(T{p[i]} << (8 * i)));
    return v;
}

template <typename T>
void put_little_endian(std::uint8_t* p, T v) {
    for (std::size_t i = 0; i < sizeof(T); ++i) p[i] = static_cast<std::uint8_t>(v >> (8 * i));
}

}  // namespace

std::optional<MediaView> MediaHeader::view(std::span<const std::uint8_t> bytes) {
    // The size is tested first, so an empty message is never indexed. Exactly 16 bytes pass and
    // give an empty payload.
    if (bytes.size() < size || bytes[0] != version) return std::nullopt;
    const std::uint8_t* p = bytes.data();
    return MediaView{p[1], little_endian<std::uint16_t>(p + 2), little_endian<std::uint32_t>(p + 4),
                     little_endian<std::uint64_t>(p + 8), bytes.subspan(size)};
}

std::optional<MediaPacket> MediaHeader::parse(std::span<const std::uint8_t> bytes) {
    auto v = view(bytes);
    if (!v) return std::nullopt;
    return MediaPacket{v->stream, v->frames, v->sequence, v->timestamp, {v->payload.begin(), v->payload.end()}};
}

std::optional<MediaPacket> MediaHeader::parse(std::span<const std::byte> bytes) {
    return parse(std::span{reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()});
}

std::vector<std::uint8_t> MediaHeader::encode(const MediaPacket& packet) {
    std::vector<std::uint8_t> out(size + packet.payload.size());
    std::uint8_t* p = out.data();
    p[0] = version;
    p[1] = packet.stream;
    put_little_endian(p + 2, packet.frames);
    put_little_endian(p + 4, packet.sequence);
    put_little_endian(p + 8, packet.timestamp);
    std::copy(packet.payload.begin(), packet.payload.end(), out.begin() + size);
    return out;
}

}  // namespace vd_proto
