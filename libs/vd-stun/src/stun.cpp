/*
 * Writes STUN messages into a byte vector and reads them back as views of the received datagram.
 * On the writing side start_message lays down the header, and each attribute added then pads
 * itself and refreshes the length field, so the vector is a well-framed message after every step.
 * Integrity and fingerprint are computed over the bytes already there, so they go last and in that
 * order. On the reading side decode checks framing and any fingerprint, and the typed readers then
 * look attributes up in its result. It doesn't check the MAC: verify_integrity is a separate call
 * that needs the key.
 */
#include "vd_stun/stun.hpp"

#include "vd_base/random.hpp"

#include "crypto.hpp"

#include "vd_base/utf8.hpp"

#include <algorithm>
#include <cstring>

namespace vd_stun {
namespace {

// Big-endian and without a bounds check, so callers must have tested the size first.
std::uint16_t read16(std::span<const std::uint8_t> b, std::size_t at) {
    return static_cast<std::uint16_t>((b[at] << 8) | b[at + 1]);
}

std::uint32_t read32(std::span<const std::uint8_t> b, std::size_t at) {
    return (std::uint32_t{b[at]} << 24) | (std::uint32_t{b[at + 1]} << 16) | (std::uint32_t{b[at + 2]} << 8) |
           std::uint32_t{b[at + 3]};
}

void put16(std::vector<std::uint8_t>& out, std::uint16_t v) {
    out.push_back(static_cast<std::uint8_t>(v >> 8));
    out.push_back(static_cast<std::uint8_t>(v));
}

// The field counts the bytes after the header, not the whole message.
void set_length(std::vector<std::uint8_t>& message, std::size_t length) {
    message[2] = static_cast<std::uint8_t>(length >> 8);
    message[3] = static_cast<std::uint8_t>(length);
}

// Rounds up to the next multiple of four: 5 becomes 8, and 8 stays 8.
constexpr std::size_t padded(std::size_t n) { return (n + 3) & ~std::size_t{3}; }

constexpr std::size_t integrity_size = 24;  // attribute header and a 20-byte HMAC-SHA1
constexpr std::size_t fingerprint_size = 8;
// Applied both when writing and when checking a fingerprint, so both sides must use the same
// value.
constexpr std::uint32_t fingerprint_xor = 0x5354554e;

// CRC-32 of ISO 3309 (the one of zip and Ethernet).
std::uint32_t crc32(std::span<const std::uint8_t> data) {
    // Built on the first call only; the language makes concurrent first callers wait until it is
    // done.
    static const auto table = [] {
        std::array<std::uint32_t, 256> t{};
        for (std::uint32_t i = 0; i < 256; ++i) {
            std::uint32_t c = i;
            for (int k = 0; k < 8; ++k) c = (c & 1) != 0 ? 0xedb88320u ^ (c >> 1) : c >> 1;
            t[i] = c;
        }
        return t;
    }();
    std::uint32_t crc = 0xffffffffu;
    for (auto b : data) crc = table[(crc ^ b) & 0xff] ^ (crc >> 8);
    return crc ^ 0xffffffffu;
}

// The cookie followed by the transaction ID. An IPv4 address uses only the first four bytes, so
// its mask is constant; an IPv6 address also depends on the transaction ID.
std::array<std::uint8_t, 16> xor_mask(const TransactionId& id) {
    std::array<std::uint8_t, 16> mask{};
    mask[0] = static_cast<std::uint8_t>(magic_cookie >> 24);
    mask[1] = static_cast<std::uint8_t>(magic_cookie >> 16);
    mask[2] = static_cast<std::uint8_t>(magic_cookie >> 8);
    mask[3] = static_cast<std::uint8_t>(magic_cookie);
    std::copy(id.begin(), id.end(), mask.begin() + 4);
    return mask;
}

}  // namespace

// The two class bits sit inside the method bits, at bits 4 and 8, so the method is spread around
// them: its bits 4 to 6 move up by one and 7 to 11 by two. Method 3 with class value 2 gives
// 0x0003 | 0x0100 = 0x0103.
std::uint16_t message_type(std::uint16_t method, Class cls) {
    auto c = static_cast<std::uint16_t>(cls);
    return static_cast<std::uint16_t>((method & 0x000F) | ((method & 0x0070) << 1) | ((method & 0x0F80) << 2) |
                                      ((c & 1) << 4) | ((c & 2) << 7));
}

// The first match wins when a type is repeated. The pointer leads into attributes and is valid
// only as long as that vector is neither changed nor destroyed.
const Attribute* StunMessage::find(std::uint16_t type) const {
    for (const auto& a : attributes) {
        if (a.type == type) return &a;
    }
    return nullptr;
}

// Stricter than decode about the end, since the length field must account for the datagram
// exactly, but it looks at no attributes. The size test has to come first because the reads after
// it are unchecked.
bool is_message(std::span<const std::uint8_t> d) {
    return d.size() >= header_size && d[0] <= 3 && read32(d, 4) == magic_cookie && read16(d, 2) % 4 == 0 &&
           header_size + read16(d, 2) == d.size();
}

std::optional<StunMessage> decode(std::span<const std::uint8_t> datagram) {
    // Holding the first byte to 3 limits the type to 0x03FF, and so the decoded method to 0x00FF.
    if (datagram.size() < header_size || datagram[0] > 3) return std::nullopt;
    if (read32(datagram, 4) != magic_cookie) return std::nullopt;
    std::size_t body = read16(datagram, 2);
    if (body % 4 != 0 || header_size + body > datagram.size()) return std::nullopt;

    auto type = read16(datagram, 0);
    StunMessage m;
    // Undoes message_type: 0x0113 gives method 3, and its bits 4 and 8 give class 1 | 2 = 3.
    m.method = static_cast<std::uint16_t>((type & 0x000F) | ((type & 0x00E0) >> 1) | ((type & 0x3E00) >> 2));
    m.cls = static_cast<Class>(((type >> 4) & 1) | ((type >> 7) & 2));
    std::copy_n(datagram.begin() + 8, 12, m.transaction_id.begin());
    m.length = header_size + body;
    // Bytes past the stated length are cut off here, so neither the attributes nor the MAC see
    // them.
    m.bytes = datagram.first(m.length);

    std::size_t at = header_size;
    bool after_integrity = false;
    while (at < m.length) {
        if (m.length - at < 4) return std::nullopt;
        auto attr_type = read16(datagram, at);
        std::size_t len = read16(datagram, at + 2);
        // The subtraction can't wrap, as at least four bytes remain. The padding needs no test:
        // the space left is a multiple of four, so a value that fits leaves room for its padding
        // too.
        if (len > m.length - at - 4) return std::nullopt;
        auto value = datagram.subspan(at + 4, len);
        if (attr_type == attr::fingerprint) {
            // A fingerprint must be the last attribute. Its CRC covers all bytes before it,
            // including a length field that already counts it.
            if (len != 4 || at + fingerprint_size != m.length) return std::nullopt;
            if ((crc32(datagram.first(at)) ^ fingerprint_xor) != read32(value, 0)) return std::nullopt;
            m.attributes.push_back(Attribute{attr_type, value, at});
        } else if (!after_integrity) {
            // The MAC doesn't cover what comes after it, so later attributes are still checked for
            // framing but not reported. Only a fingerprint gets through, by the branch above.
            m.attributes.push_back(Attribute{attr_type, value, at});
            after_integrity = attr_type == attr::message_integrity;
        }
        at += 4 + padded(len);
    }
    return m;
}

TransactionId random_transaction_id() {
    TransactionId id;
    vd_base::random_bytes(id);
    return id;
}

std::vector<std::uint8_t> start_message(std::uint16_t type, const TransactionId& id) {
    std::vector<std::uint8_t> m;
    m.reserve(128);
    put16(m, type);
    put16(m, 0);
    m.push_back(static_cast<std::uint8_t>(magic_cookie >> 24));
    m.push_back(static_cast<std::uint8_t>(magic_cookie >> 16));
    m.push_back(static_cast<std::uint8_t>(magic_cookie >> 8));
    m.push_back(static_cast<std::uint8_t>(magic_cookie));
    m.insert(m.end(), id.begin(), id.end());
    return m;
}

// The attribute stores the unpadded size, while the message length includes the padding: five
// bytes are recorded as 5 but take up 4 + 8. The size must fit in 16 bits, and value must not
// point into message, whose storage may move as it grows.
void add_attribute(std::vector<std::uint8_t>& message, std::uint16_t type, std::span<const std::uint8_t> value) {
    put16(message, type);
    put16(message, static_cast<std::uint16_t>(value.size()));
    message.insert(message.end(), value.begin(), value.end());
    message.resize(message.size() + padded(value.size()) - value.size(), 0);
    set_length(message, message.size() - header_size);
}

void add_attribute(std::vector<std::uint8_t>& message, std::uint16_t type, std::string_view value) {
    add_attribute(message, type, std::span{reinterpret_cast<const std::uint8_t*>(value.data()), value.size()});
}

void add_u32(std::vector<std::uint8_t>& message, std::uint16_t type, std::uint32_t value) {
    const std::uint8_t b[4] = {static_cast<std::uint8_t>(value >> 24), static_cast<std::uint8_t>(value >> 16),
                               static_cast<std::uint8_t>(value >> 8), static_cast<std::uint8_t>(value)};
    add_attribute(message, type, b);
}

void add_u64(std::vector<std::uint8_t>& message, std::uint16_t type, std::uint64_t value) {
    std::uint8_t b[8];
    for (int i = 0; i < 8; ++i) b[i] = static_cast<std::uint8_t>(value >> (56 - 8 * i));
    add_attribute(message, type, b);
}

// Hundreds and remainder go into separate bytes after two zeros: 438 is stored as 4 and 38.
void add_error_code(std::vector<std::uint8_t>& message, std::uint16_t code, std::string_view reason) {
    std::vector<std::uint8_t> value = {0, 0, static_cast<std::uint8_t>(code / 100), static_cast<std::uint8_t>(code % 100)};
    value.insert(value.end(), reason.begin(), reason.end());
    add_attribute(message, attr::error_code, value);
}

// Takes the transaction ID from the message itself, so the header must already be in place.
void add_xor_address(std::vector<std::uint8_t>& message, std::uint16_t type, const vd_net::SocketAddress& address) {
    TransactionId id;
    std::copy_n(message.begin() + 8, 12, id.begin());
    auto mask = xor_mask(id);
    std::uint8_t value[20] = {};
    value[1] = address.ip().is_v4() ? 0x01 : 0x02;
    // The port is masked with the upper half of the cookie: 32853 is 0x8055, and 0x8055 ^ 0x2112 =
    // 0xa147.
    auto port = static_cast<std::uint16_t>(address.port() ^ (magic_cookie >> 16));
    value[2] = static_cast<std::uint8_t>(port >> 8);
    value[3] = static_cast<std::uint8_t>(port);
    auto ip = address.ip().bytes();
    for (std::size_t i = 0; i < ip.size(); ++i) value[4 + i] = ip[i] ^ mask[i];
    add_attribute(message, type, std::span<const std::uint8_t>{value, 4 + ip.size()});
}

void add_message_integrity(std::vector<std::uint8_t>& message, std::span<const std::uint8_t> key) {
    // The MAC covers a header whose length already counts the attribute.
    set_length(message, message.size() - header_size + integrity_size);
    // Computed before the attribute is appended; add_attribute then arrives at the same length
    // that was set for the MAC.
    auto mac = crypto::hmac_sha1(key, {message});
    add_attribute(message, attr::message_integrity, mac);
}

// A null key leaves the message unsigned, so callers need no branch of their own.
void add_message_integrity(std::vector<std::uint8_t>& message, const Key* key) {
    if (key != nullptr) add_message_integrity(message, std::span<const std::uint8_t>{*key});
}

// The CRC must see the final length, so that is set first. Nothing may be appended afterwards, or
// decode refuses the message.
void add_fingerprint(std::vector<std::uint8_t>& message) {
    set_length(message, message.size() - header_size + fingerprint_size);
    add_u32(message, attr::fingerprint, crc32(message) ^ fingerprint_xor);
}

std::optional<vd_net::SocketAddress> xor_address_attribute(const StunMessage& message, std::uint16_t type) {
    const auto* a = message.find(type);
    if (a == nullptr || a->value.size() < 8) return std::nullopt;
    auto v = a->value;
    auto port = static_cast<std::uint16_t>(read16(v, 2) ^ (magic_cookie >> 16));
    auto mask = xor_mask(message.transaction_id);
    if (v[1] == 0x01) {
        std::array<std::uint8_t, 4> ip;
        for (std::size_t i = 0; i < 4; ++i) ip[i] = v[4 + i] ^ mask[i];
        return vd_net::SocketAddress{vd_net::IpAddress::v4(ip), port};
    }
    if (v[1] == 0x02 && v.size() >= 20) {
        std::array<std::uint8_t, 16> ip;
        for (std::size_t i = 0; i < 16; ++i) ip[i] = v[4 + i] ^ mask[i];
        return vd_net::SocketAddress{vd_net::IpAddress::v6(ip), port};
    }
    return std::nullopt;
}

// Only a missing attribute gives nullopt; an empty one goes through the same conversion as any
// other text.
std::optional<std::string> text_attribute(const StunMessage& message, std::uint16_t type) {
    const auto* a = message.find(type);
    if (a == nullptr) return std::nullopt;
    return lossy_utf8(a->value);
}

std::optional<std::uint32_t> u32_attribute(const StunMessage& message, std::uint16_t type) {
    const auto* a = message.find(type);
    if (a == nullptr || a->value.size() != 4) return std::nullopt;
    return read32(a->value, 0);
}

std::optional<std::uint64_t> u64_attribute(const StunMessage& message, std::uint16_t type) {
    const auto* a = message.find(type);
    if (a == nullptr || a->value.size() != 8) return std::nullopt;
    return (std::uint64_t{read32(a->value, 0)} << 32) | read32(a->value, 4);
}

std::optional<ErrorCode> error_code(const StunMessage& message) {
    const auto* a = message.find(attr::error_code);
    if (a == nullptr || a->value.size() < 4) return std::nullopt;
    // coturn counts the zero bytes that pad its reason phrase into the
    // attribute's length; they are no part of the text people read.
    auto reason = a->value.subspan(4);
    while (!reason.empty() && reason.back() == 0) reason = reason.first(reason.size() - 1);
    return ErrorCode{static_cast<std::uint16_t>((a->value[2] & 0x07) * 100 + a->value[3]), lossy_utf8(reason)};
}

// Accepts a value longer than four bytes and reads its start, unlike u32_attribute, which wants
// exactly four.
std::optional<std::uint32_t> lifetime(const StunMessage& message) {
    const auto* a = message.find(attr::lifetime);
    if (a == nullptr || a->value.size() < 4) return std::nullopt;
    return read32(a->value, 0);
}

// The texts are hashed as given, so any string preparation must be done by the caller.
Key long_term_key(std::string_view username, std::string_view realm, std::string_view credential) {
    auto text = fmt::format("{}:{}:{}", username, realm, credential);
    return crypto::md5(std::span{reinterpret_cast<const std::uint8_t*>(text.data()), text.size()});
}

// Returns a view of the password, which must outlive the key.
std::span<const std::uint8_t> short_term_key(std::string_view password) {
    return {reinterpret_cast<const std::uint8_t*>(password.data()), password.size()};
}

bool verify_integrity(const StunMessage& message, std::span<const std::uint8_t> key) {
    const auto* a = message.find(attr::message_integrity);
    if (a == nullptr || a->value.size() != 20) return false;
    // The MAC covers the message as it stood when the attribute was added:
    // everything before it, with a length field that ends just after it.
    std::array<std::uint8_t, header_size> header;
    // The length is patched in a copy of the header, as the message only borrows its bytes.
    std::copy_n(message.bytes.begin(), header_size, header.begin());
    auto length = a->offset - header_size + integrity_size;
    header[2] = static_cast<std::uint8_t>(length >> 8);
    header[3] = static_cast<std::uint8_t>(length);
    auto mac = crypto::hmac_sha1(key, {header, message.bytes.subspan(header_size, a->offset - header_size)});
    return crypto::equal_constant_time(mac, a->value);
}

std::string lossy_utf8(std::span<const std::uint8_t> bytes) {
    return vd_base::utf8::lossy({reinterpret_cast<const char*>(bytes.data()), bytes.size()});
}

}  // namespace vd_stun
