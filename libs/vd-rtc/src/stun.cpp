/*
 * Converts STUN messages between bytes and Message, and computes the two checks that close a
 * message. parse and check_integrity both begin with is_stun, whose length test lets the later
 * reads rely on the header. parse takes no key, so it merely notes that MESSAGE-INTEGRITY is
 * present; proof of the password needs check_integrity on the same bytes. encode writes the header
 * with a zero length, then the attributes, then the HMAC and the CRC, and sets the length anew
 * before computing either of these, because both cover the length field.
 */
#include "stun.hpp"

#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/crypto.h>

#include <cstring>

namespace vd_rtc::stun {

namespace {

constexpr std::uint32_t magic_cookie = 0x2112a442;
// encode XORs this into the CRC and parse does the same before comparing, so both must use the
// same value.
constexpr std::uint32_t fingerprint_xor = 0x5354554e;

enum Attribute : std::uint16_t {
    MappedAddress = 0x0001,
    Username = 0x0006,
    MessageIntegrity = 0x0008,
    ErrorCode = 0x0009,
    XorMappedAddress = 0x0020,
    Priority = 0x0024,
    UseCandidate = 0x0025,
    Fingerprint = 0x8028,
    IceControlled = 0x8029,
    IceControlling = 0x802a,
};

// Multi-byte fields are big-endian. The read helpers check no bounds; the caller must know that
// the bytes are there.
std::uint16_t read16(const std::uint8_t* p) { return static_cast<std::uint16_t>(p[0] << 8 | p[1]); }
std::uint32_t read32(const std::uint8_t* p) {
    // The casts come before the shifts because a byte promotes to int, and a top byte of 0x80 or
    // more shifted by 24 would not fit in it.
    return static_cast<std::uint32_t>(p[0]) << 24 | static_cast<std::uint32_t>(p[1]) << 16 |
           static_cast<std::uint32_t>(p[2]) << 8 | p[3];
}
std::uint64_t read64(const std::uint8_t* p) { return static_cast<std::uint64_t>(read32(p)) << 32 | read32(p + 4); }

void put16(std::vector<std::uint8_t>& out, std::uint16_t v) {
    out.push_back(static_cast<std::uint8_t>(v >> 8));
    out.push_back(static_cast<std::uint8_t>(v));
}
void put32(std::vector<std::uint8_t>& out, std::uint32_t v) {
    put16(out, static_cast<std::uint16_t>(v >> 16));
    put16(out, static_cast<std::uint16_t>(v));
}
void put64(std::vector<std::uint8_t>& out, std::uint64_t v) {
    put32(out, static_cast<std::uint32_t>(v >> 32));
    put32(out, static_cast<std::uint32_t>(v));
}
// Overwrites two bytes in place, for the length field that is known only after the attributes; at
// + 1 must lie inside out.
void set16(std::vector<std::uint8_t>& out, std::size_t at, std::uint16_t v) {
    out[at] = static_cast<std::uint8_t>(v >> 8);
    out[at + 1] = static_cast<std::uint8_t>(v);
}

std::uint32_t crc32(const std::uint8_t* data, std::size_t size) {
    // The table is built on the first call and kept; the language makes this initialisation
    // thread-safe.
    static const auto table = [] {
        std::array<std::uint32_t, 256> t{};
        for (std::uint32_t i = 0; i < 256; ++i) {
            std::uint32_t c = i;
            // Bits are taken lowest first, so the polynomial is in its reflected form and the
            // shifts go right.
            for (int k = 0; k < 8; ++k) c = c & 1 ? 0xedb88320u ^ (c >> 1) : c >> 1;
            t[i] = c;
        }
        return t;
    }();
    std::uint32_t crc = 0xffffffffu;
    for (std::size_t i = 0; i < size; ++i) crc = table[(crc ^ data[i]) & 0xff] ^ (crc >> 8);
    return crc ^ 0xffffffffu;
}

std::array<std::uint8_t, 20> hmac_sha1(std::string_view key, const std::uint8_t* data, std::size_t size) {
    std::array<std::uint8_t, 20> out{};
    unsigned length = 0;
    HMAC(EVP_sha1(), key.data(), static_cast<int>(key.size()), data, size, out.data(), &length);
    return out;
}

std::uint16_t type_of(Class cls, std::uint16_t method) {
    std::uint16_t c = cls == Class::Request ? 0 : cls == Class::Indication ? 1 : cls == Class::Success ? 2 : 3;
    // The two class bits sit between the method bits: class bit 0 goes to bit 4 and class bit 1 to
    // bit 8. Method 0x0001 gives 0x0001 as a request, 0x0011 as an indication, 0x0101 as a success
    // and 0x0111 as an error. parse undoes exactly this, so change both together.
    return static_cast<std::uint16_t>((method & 0x000f) | ((method & 0x0070) << 1) | ((method & 0x0f80) << 2) |
                                      ((c & 1) << 4) | ((c & 2) << 7));
}

// Undoes the XOR with the start of the header. An unknown family or a value too short gives
// nothing, which parse stores as an absent address without rejecting the message.
std::optional<SocketAddress> read_xor_address(const std::uint8_t* p, std::size_t size, const std::uint8_t* header) {
    if (size < 8) return std::nullopt;
    // The port is XORed with the upper half of the cookie, 0x2112: port 5000 (0x1388) travels as
    // 0x329a.
    std::uint16_t port = read16(p + 2) ^ static_cast<std::uint16_t>(magic_cookie >> 16);
    if (p[1] == 0x01) {
        std::uint8_t ip[4];
        for (int i = 0; i < 4; ++i) ip[i] = p[4 + i] ^ header[4 + i];
        return SocketAddress{IpAddress::v4(ip), port};
    }
    if (p[1] == 0x02 && size >= 20) {
        std::uint8_t ip[16];
        // Header bytes 4 to 19 are the cookie and the transaction id, so an IPv6 address can be
        // read only with the header of its own message.
        for (int i = 0; i < 16; ++i) ip[i] = p[4 + i] ^ header[4 + i];
        return SocketAddress{IpAddress::v6(ip), port};
    }
    return std::nullopt;
}

// Where MESSAGE-INTEGRITY starts, if the message has one.
std::optional<std::size_t> integrity_offset(std::span<const std::uint8_t> d) {
    std::size_t length = read16(d.data() + 2);
    std::size_t at = 20;
    // Relies on is_stun having matched the length field to the datagram's size; otherwise this
    // walk could read past the end.
    while (at + 4 <= 20 + length) {
        std::uint16_t type = read16(d.data() + at);
        std::size_t size = read16(d.data() + at + 2);
        if (type == MessageIntegrity) return at;
        // Values are padded to four bytes while the size field leaves the padding out: size 5
        // takes 8 bytes, so the next attribute starts 12 further on.
        at += 4 + ((size + 3) & ~std::size_t{3});
    }
    return std::nullopt;
}

}  // namespace

bool is_stun(std::span<const std::uint8_t> d) {
    // The size test comes first because the reads after it need the 20 header bytes. The length
    // field leaves the header out, and the match must be exact, so trailing bytes fail too.
    return d.size() >= 20 && (d[0] & 0xc0) == 0 && read32(d.data() + 4) == magic_cookie &&
           read16(d.data() + 2) + 20u == d.size() && (read16(d.data() + 2) & 3) == 0;
}

std::optional<Message> parse(std::span<const std::uint8_t> d) {
    if (!is_stun(d)) return std::nullopt;
    Message m;
    std::uint16_t type = read16(d.data());
    m.method = static_cast<std::uint16_t>((type & 0x000f) | ((type & 0x00e0) >> 1) | ((type & 0x3e00) >> 2));
    // Gathers the class bits from bits 4 and 8: type 0x0101 gives 2, a success.
    int c = ((type >> 4) & 1) | ((type >> 7) & 2);
    m.cls = c == 0 ? Class::Request : c == 1 ? Class::Indication : c == 2 ? Class::Success : Class::Error;
    std::memcpy(m.transaction.data(), d.data() + 8, 12);
    std::size_t at = 20;
    bool after_integrity = false;
    while (at < d.size()) {
        if (at + 4 > d.size()) return std::nullopt;
        std::uint16_t attr = read16(d.data() + at);
        std::size_t size = read16(d.data() + at + 2);
        const std::uint8_t* value = d.data() + at + 4;
        // Once the value fits, its padding fits as well, because both the offset and the
        // datagram's size are multiples of four.
        if (at + 4 + size > d.size()) return std::nullopt;
        // Tested ahead of after_integrity, since a fingerprint may follow MESSAGE-INTEGRITY. It
        // has to be the last attribute, and its CRC covers everything before it, including a
        // length field that already counts the fingerprint.
        if (attr == Fingerprint) {
            if (size != 4 || at + 8 != d.size()) return std::nullopt;
            if ((crc32(d.data(), at) ^ fingerprint_xor) != read32(value)) return std::nullopt;
            m.has_fingerprint = true;
        } else if (after_integrity) {
            // RFC 8489 14.5: only FINGERPRINT may follow MESSAGE-INTEGRITY.
        } else {
            switch (attr) {
                case Username: m.username = std::string(reinterpret_cast<const char*>(value), size); break;
                case MessageIntegrity:
                    if (size != 20) return std::nullopt;
                    m.has_integrity = true;
                    after_integrity = true;
                    break;
                case ErrorCode:
                    // The hundreds digit and the rest are separate bytes: 4 and 87 make 487. The
                    // reason text after them is not kept.
                    if (size >= 4) m.error_code = static_cast<std::uint16_t>((value[2] & 7) * 100 + value[3]);
                    break;
                case XorMappedAddress: m.xor_mapped_address = read_xor_address(value, size, d.data()); break;
                case Priority:
                    // A value of the wrong size leaves the field empty and the message still
                    // parses; the two ICE role attributes below are treated alike.
                    if (size == 4) m.priority = read32(value);
                    break;
                case UseCandidate: m.use_candidate = true; break;
                case IceControlled:
                    if (size == 8) m.ice_controlled = read64(value);
                    break;
                case IceControlling:
                    if (size == 8) m.ice_controlling = read64(value);
                    break;
                default: break;
            }
        }
        at += 4 + ((size + 3) & ~std::size_t{3});
    }
    if (at != d.size()) return std::nullopt;
    return m;
}

bool check_integrity(std::span<const std::uint8_t> d, std::string_view key) {
    if (!is_stun(d)) return false;
    auto at = integrity_offset(d);
    if (!at || *at + 24 > d.size()) return false;
    // The length field covers the message up to and including MESSAGE-INTEGRITY.
    std::vector<std::uint8_t> copy(d.begin(), d.begin() + static_cast<std::ptrdiff_t>(*at));
    // The sender computed the HMAC before adding FINGERPRINT, so the length must be put back to
    // that state. With the attribute at offset 56 it becomes 60, whatever follows.
    set16(copy, 2, static_cast<std::uint16_t>(*at + 24 - 20));
    auto mac = hmac_sha1(key, copy.data(), copy.size());
    // CRYPTO_memcmp takes the same time wherever the bytes differ, so timing does not tell how
    // much of a guessed HMAC was right.
    return CRYPTO_memcmp(mac.data(), d.data() + *at + 4, 20) == 0;
}

// An empty key leaves MESSAGE-INTEGRITY out, while FINGERPRINT is written regardless.
// has_integrity and has_fingerprint are results of parse and have no effect here.
std::vector<std::uint8_t> encode(const Message& m, std::string_view key) {
    std::vector<std::uint8_t> out;
    out.reserve(128);
    put16(out, type_of(m.cls, m.method));
    // Placeholder for the length, set once the attributes are in place.
    put16(out, 0);
    put32(out, magic_cookie);
    out.insert(out.end(), m.transaction.begin(), m.transaction.end());
    // Records the size without padding, then fills up with zeros to four bytes. data must not
    // point into out, which may reallocate while it grows.
    auto attribute = [&](std::uint16_t type, const void* data, std::size_t size) {
        put16(out, type);
        put16(out, static_cast<std::uint16_t>(size));
        auto* bytes = static_cast<const std::uint8_t*>(data);
        out.insert(out.end(), bytes, bytes + size);
        while (out.size() % 4) out.push_back(0);
    };
    if (m.username) attribute(Username, m.username->data(), m.username->size());
    if (m.error_code) {
        std::uint8_t value[4] = {0, 0, static_cast<std::uint8_t>(*m.error_code / 100),
                                 static_cast<std::uint8_t>(*m.error_code % 100)};
        attribute(ErrorCode, value, 4);
    }
    if (m.xor_mapped_address) {
        const auto& a = *m.xor_mapped_address;
        std::vector<std::uint8_t> value;
        value.push_back(0);
        value.push_back(a.ip().is_v4() ? 1 : 2);
        put16(value, a.port() ^ static_cast<std::uint16_t>(magic_cookie >> 16));
        // The cookie and transaction id are already at out[4] onwards, so the mask is taken from
        // the message being built.
        for (std::size_t i = 0; i < a.ip().size(); ++i) value.push_back(a.ip().data()[i] ^ out[4 + i]);
        attribute(XorMappedAddress, value.data(), value.size());
    }
    if (m.priority) {
        std::vector<std::uint8_t> value;
        put32(value, *m.priority);
        attribute(Priority, value.data(), 4);
    }
    if (m.use_candidate) attribute(UseCandidate, nullptr, 0);
    if (m.ice_controlled) {
        std::vector<std::uint8_t> value;
        put64(value, *m.ice_controlled);
        attribute(IceControlled, value.data(), 8);
    }
    if (m.ice_controlling) {
        std::vector<std::uint8_t> value;
        put64(value, *m.ice_controlling);
        attribute(IceControlling, value.data(), 8);
    }
    if (!key.empty()) {
        // Counts the 24 bytes of the integrity attribute before they exist. With 56 bytes written
        // the length becomes 60, the value check_integrity restores.
        set16(out, 2, static_cast<std::uint16_t>(out.size() + 24 - 20));
        auto mac = hmac_sha1(key, out.data(), out.size());
        attribute(MessageIntegrity, mac.data(), mac.size());
    }
    // Now counts the 8 bytes of the fingerprint too: 80 bytes so far give 68, and the finished
    // message has 88. This must follow the HMAC, which covers the earlier length.
    set16(out, 2, static_cast<std::uint16_t>(out.size() + 8 - 20));
    std::vector<std::uint8_t> crc;
    put32(crc, crc32(out.data(), out.size()) ^ fingerprint_xor);
    attribute(Fingerprint, crc.data(), 4);
    return out;
}

}  // namespace vd_rtc::stun
