#pragma once
// The system's STUN codec (RFC 5389 framing), for the TURN client (the TURN
// attributes of RFC 5766, long-term credentials) and for ICE connectivity
// checks (the ICE attributes of RFC 8445, short-term credentials,
// FINGERPRINT): messages are built attribute by attribute into one byte
// buffer; a received datagram is decoded into a message that borrows its bytes.

#include "vd_net/socket_address.hpp"

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace vd_stun {

inline constexpr std::uint32_t magic_cookie = 0x2112A442;
inline constexpr std::size_t header_size = 20;

using TransactionId = std::array<std::uint8_t, 12>;
using Key = std::array<std::uint8_t, 16>;

namespace attr {
inline constexpr std::uint16_t username = 0x0006;
inline constexpr std::uint16_t message_integrity = 0x0008;
inline constexpr std::uint16_t error_code = 0x0009;
inline constexpr std::uint16_t channel_number = 0x000C;
inline constexpr std::uint16_t lifetime = 0x000D;
inline constexpr std::uint16_t xor_peer_address = 0x0012;
inline constexpr std::uint16_t data = 0x0013;
inline constexpr std::uint16_t realm = 0x0014;
inline constexpr std::uint16_t nonce = 0x0015;
inline constexpr std::uint16_t xor_relayed_address = 0x0016;
inline constexpr std::uint16_t requested_transport = 0x0019;
inline constexpr std::uint16_t xor_mapped_address = 0x0020;
inline constexpr std::uint16_t priority = 0x0024;
inline constexpr std::uint16_t use_candidate = 0x0025;
inline constexpr std::uint16_t software = 0x8022;
inline constexpr std::uint16_t fingerprint = 0x8028;
inline constexpr std::uint16_t ice_controlled = 0x8029;
inline constexpr std::uint16_t ice_controlling = 0x802A;
}  // namespace attr

namespace method {
inline constexpr std::uint16_t binding = 0x001;
inline constexpr std::uint16_t allocate = 0x003;
inline constexpr std::uint16_t refresh = 0x004;
inline constexpr std::uint16_t send = 0x006;
inline constexpr std::uint16_t data = 0x007;
inline constexpr std::uint16_t create_permission = 0x008;
inline constexpr std::uint16_t channel_bind = 0x009;
}  // namespace method

enum class Class : std::uint8_t { Request = 0, Indication = 1, Success = 2, Error = 3 };

// The 16-bit message type of a method and class (RFC 5389 bit layout).
std::uint16_t message_type(std::uint16_t method, Class cls);

struct Attribute {
    std::uint16_t type = 0;
    std::span<const std::uint8_t> value;
    std::size_t offset = 0;  // of the attribute's header, from the start of the message
};

struct StunMessage {
    std::uint16_t method = 0;
    Class cls = Class::Request;
    TransactionId transaction_id{};
    std::vector<Attribute> attributes;  // in message order
    std::span<const std::uint8_t> bytes;  // the whole message, header included
    std::size_t length = 0;  // 20 plus the header's length field

    const Attribute* find(std::uint16_t type) const;
};

// Whether a datagram is one whole STUN message by its header: the first two
// bits zero, the magic cookie and a length that ends where the datagram does.
bool is_message(std::span<const std::uint8_t> datagram);

// Nothing when the datagram is not a well-formed STUN message, or its
// FINGERPRINT is wrong or not last. Attributes after MESSAGE-INTEGRITY other
// than FINGERPRINT are not listed: nothing vouches for them.
std::optional<StunMessage> decode(std::span<const std::uint8_t> datagram);

// Twelve bytes from the system's random source.
TransactionId random_transaction_id();

// A buffer holding the 20-byte header, with room for a typical request
// before it grows. Each attribute added keeps the header's length field right.
std::vector<std::uint8_t> start_message(std::uint16_t type, const TransactionId& id);
void add_attribute(std::vector<std::uint8_t>& message, std::uint16_t type, std::span<const std::uint8_t> value);
void add_attribute(std::vector<std::uint8_t>& message, std::uint16_t type, std::string_view value);
void add_u32(std::vector<std::uint8_t>& message, std::uint16_t type, std::uint32_t value);
void add_u64(std::vector<std::uint8_t>& message, std::uint16_t type, std::uint64_t value);
void add_error_code(std::vector<std::uint8_t>& message, std::uint16_t code, std::string_view reason);
// Uses the transaction id already in the buffer's header.
void add_xor_address(std::vector<std::uint8_t>& message, std::uint16_t type, const vd_net::SocketAddress& address);
// Appends MESSAGE-INTEGRITY over everything before it; only FINGERPRINT may follow.
void add_message_integrity(std::vector<std::uint8_t>& message, std::span<const std::uint8_t> key);
// The same with a long-term key when there is one (the TURN client's
// requests before and after the server named its realm).
void add_message_integrity(std::vector<std::uint8_t>& message, const Key* key);
// Appends FINGERPRINT over everything before it; nothing may follow.
void add_fingerprint(std::vector<std::uint8_t>& message);

std::optional<vd_net::SocketAddress> xor_address_attribute(const StunMessage& message, std::uint16_t type);
std::optional<std::string> text_attribute(const StunMessage& message, std::uint16_t type);
// Nothing when absent or not 4 (8) bytes long.
std::optional<std::uint32_t> u32_attribute(const StunMessage& message, std::uint16_t type);
std::optional<std::uint64_t> u64_attribute(const StunMessage& message, std::uint16_t type);

struct ErrorCode {
    std::uint16_t code = 0;
    std::string reason;
};
std::optional<ErrorCode> error_code(const StunMessage& message);
std::optional<std::uint32_t> lifetime(const StunMessage& message);

Key long_term_key(std::string_view username, std::string_view realm, std::string_view credential);
// The short-term key is the password's bytes (ICE passwords are plain ASCII,
// which SASLprep leaves as they are); the span borrows `password`.
std::span<const std::uint8_t> short_term_key(std::string_view password);
// False without a MESSAGE-INTEGRITY of 20 bytes.
bool verify_integrity(const StunMessage& message, std::span<const std::uint8_t> key);

// Bytes as text, each invalid UTF-8 sequence replaced by U+FFFD.
std::string lossy_utf8(std::span<const std::uint8_t> bytes);

}  // namespace vd_stun
