#pragma once
// The STUN messages of ICE connectivity checks (RFC 8489 with the ICE
// attributes of RFC 8445): Binding requests, success and error responses,
// short-term credentials (MESSAGE-INTEGRITY over HMAC-SHA1) and FINGERPRINT.

#include "vd_rtc/address.hpp"

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace vd_rtc::stun {

using TransactionId = std::array<std::uint8_t, 12>;

enum class Class { Request, Indication, Success, Error };

inline constexpr std::uint16_t binding = 0x0001;

struct Message {
    Class cls = Class::Request;
    std::uint16_t method = binding;
    TransactionId transaction{};
    std::optional<std::string> username;
    std::optional<std::uint32_t> priority;
    bool use_candidate = false;
    std::optional<std::uint64_t> ice_controlling;
    std::optional<std::uint64_t> ice_controlled;
    std::optional<SocketAddress> xor_mapped_address;
    std::optional<std::uint16_t> error_code;
    bool has_integrity = false;
    bool has_fingerprint = false;
};

// Looks like STUN: first two bits zero, the magic cookie, a sane length.
bool is_stun(std::span<const std::uint8_t> datagram);

// Reads the header and the attributes above; unknown attributes are skipped.
// Nothing when the message is malformed or its FINGERPRINT is wrong.
std::optional<Message> parse(std::span<const std::uint8_t> datagram);

// Whether MESSAGE-INTEGRITY checks out with the short-term key (the password).
bool check_integrity(std::span<const std::uint8_t> datagram, std::string_view key);

// Writes the message with MESSAGE-INTEGRITY (when a key is given) and FINGERPRINT.
std::vector<std::uint8_t> encode(const Message& message, std::string_view key);

}  // namespace vd_rtc::stun
