/*
 * Turns raw datagrams into RTP header fields plus views of their payload, and builds such packets
 * again. Reading copies no payload: the spans in the result point into the caller's buffer, so
 * that buffer must outlive the parsed packet. Extensions are kept as one raw block with its
 * profile number, and find_extension walks that block when a value is wanted. All multi-byte
 * fields are big-endian.
 */
#include "vd_rtc/media/rtp_packet.hpp"

namespace vd_rtc::media {

namespace {

std::uint16_t be16(const std::uint8_t* p) { return static_cast<std::uint16_t>(p[0] << 8 | p[1]); }
std::uint32_t be32(const std::uint8_t* p) {
    return std::uint32_t{p[0]} << 24 | std::uint32_t{p[1]} << 16 | std::uint32_t{p[2]} << 8 | p[3];
}

}  // namespace

// Tells RTCP from RTP arriving on the same port by the second byte with its top bit cleared. A
// sender report, type 200 (0xC8), becomes 72 and falls inside 64 to 95, while RTP payload type 96
// with the marker set (0xE0) becomes 96 and stays outside.
bool is_rtcp(Bytes datagram) {
    if (datagram.size() < 2) return false;
    const int type = datagram[1] & 0x7F;
    return type >= 64 && type <= 95;
}

std::optional<RtpPacket> read_rtp(Bytes d) {
    if (d.size() < 12 || (d[0] >> 6) != 2) return std::nullopt;
    RtpPacket p;
    const bool padding = d[0] & 0x20;
    const bool extension = d[0] & 0x10;
    const std::size_t csrc_count = d[0] & 0x0F;
    p.marker = d[1] & 0x80;
    p.payload_type = d[1] & 0x7F;
    p.sequence = be16(&d[2]);
    p.timestamp = be32(&d[4]);
    p.ssrc = be32(&d[8]);
    std::size_t offset = 12 + 4 * csrc_count;
    if (offset > d.size()) return std::nullopt;
    if (extension) {
        // The check above keeps offset within the datagram, so this unsigned subtraction cannot
        // wrap; comparing remainders also avoids overflow in offset + length.
        if (d.size() - offset < 4) return std::nullopt;
        p.extension_profile = be16(&d[offset]);
        // The length field counts 32-bit words without its own four-byte header.
        const std::size_t length = 4 * std::size_t{be16(&d[offset + 2])};
        offset += 4;
        if (d.size() - offset < length) return std::nullopt;
        p.extensions = d.subspan(offset, length);
        offset += length;
    }
    std::size_t end = d.size();
    if (padding) {
        const std::size_t pad = d.back();
        // The last byte counts the padding including itself, so zero is invalid, and a count above
        // what follows the headers would reach back into them.
        if (pad == 0 || pad > end - offset) return std::nullopt;
        end -= pad;
    }
    p.payload = d.subspan(offset, end - offset);
    return p;
}

std::optional<Bytes> find_extension(const RtpPacket& packet, std::uint8_t id) {
    const Bytes e = packet.extensions;
    std::size_t i = 0;
    if (packet.extension_profile == 0xBEDE) {
        while (i < e.size()) {
            const std::uint8_t element_id = e[i] >> 4;
            if (element_id == 0) {  // padding byte
                ++i;
                continue;
            }
            if (element_id == 15) break;  // reserved: stop reading the block
            // The low nibble holds the length minus one: 0x32 is id 3 with 3 bytes of value.
            const std::size_t length = std::size_t{e[i] & 0x0Fu} + 1;
            if (e.size() - i - 1 < length) break;
            if (element_id == id) return e.subspan(i + 1, length);
            i += 1 + length;
        }
    } else if ((packet.extension_profile & 0xFFF0) == 0x1000) {
        // Here id and length take a byte each, so a value may be empty; the caller then gets an
        // empty span, not nullopt.
        while (i < e.size()) {
            const std::uint8_t element_id = e[i];
            if (element_id == 0) {
                ++i;
                continue;
            }
            if (e.size() - i < 2) break;
            const std::size_t length = e[i + 1];
            if (e.size() - i - 2 < length) break;
            if (element_id == id) return e.subspan(i + 2, length);
            i += 2 + length;
        }
    }
    return std::nullopt;
}

// Writes extensions in the one-byte form, which can carry ids 1 to 14 and values of 1 to 16 bytes.
// The header's own extensions and payload fields are not consulted, just the arguments.
std::vector<std::uint8_t> write_rtp(const RtpPacket& h, std::span<const RtpExtension> extensions, Bytes payload) {
    std::vector<std::uint8_t> out;
    std::size_t ext_bytes = 0;
    for (const auto& e : extensions) ext_bytes += 1 + e.value.size();
    // Rounds up to whole words: 5 extension bytes need 2 words, and 3 zero bytes are added after
    // them.
    const std::size_t ext_words = (ext_bytes + 3) / 4;
    out.reserve(12 + (extensions.empty() ? 0 : 4 + 4 * ext_words) + payload.size());
    out.push_back(static_cast<std::uint8_t>(0x80 | (extensions.empty() ? 0 : 0x10)));
    out.push_back(static_cast<std::uint8_t>((h.marker ? 0x80 : 0) | (h.payload_type & 0x7F)));
    auto put16 = [&](std::uint16_t v) {
        out.push_back(static_cast<std::uint8_t>(v >> 8));
        out.push_back(static_cast<std::uint8_t>(v));
    };
    auto put32 = [&](std::uint32_t v) {
        put16(static_cast<std::uint16_t>(v >> 16));
        put16(static_cast<std::uint16_t>(v));
    };
    put16(h.sequence);
    put32(h.timestamp);
    put32(h.ssrc);
    if (!extensions.empty()) {
        put16(0xBEDE);
        put16(static_cast<std::uint16_t>(ext_words));
        for (const auto& e : extensions) {
            out.push_back(static_cast<std::uint8_t>(e.id << 4 | ((e.value.size() - 1) & 0x0F)));
            out.insert(out.end(), e.value.begin(), e.value.end());
        }
        out.resize(out.size() + (4 * ext_words - ext_bytes), 0);
    }
    out.insert(out.end(), payload.begin(), payload.end());
    return out;
}

}  // namespace vd_rtc::media
