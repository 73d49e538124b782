#pragma once
// IP and socket addresses as plain values, so that the sans-IO TURN client can
// keep maps of peers and compare the server's address without a socket in
// sight. Printed as the logs show them: "192.0.2.1:3478", "[2001:db8::1]:3478".

#include <fmt/format.h>

#include <array>
#include <compare>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include <sys/socket.h>

namespace vd_turn {

class IpAddress {
public:
    enum class Family : std::uint8_t { V4, V6 };

    IpAddress() = default;  // 0.0.0.0
    static IpAddress v4(std::uint8_t a, std::uint8_t b, std::uint8_t c, std::uint8_t d);
    static IpAddress v4(const std::array<std::uint8_t, 4>& bytes);
    static IpAddress v6(const std::array<std::uint8_t, 16>& bytes);
    // A literal such as "192.0.2.1" or "2001:db8::1"; nothing for anything else.
    static std::optional<IpAddress> parse(std::string_view text);

    Family family() const { return family_; }
    bool is_v4() const { return family_ == Family::V4; }
    // Network order; 4 bytes for IPv4, 16 for IPv6.
    std::span<const std::uint8_t> bytes() const { return {bytes_.data(), is_v4() ? 4u : 16u}; }
    std::string to_string() const;

    auto operator<=>(const IpAddress&) const = default;
    bool operator==(const IpAddress&) const = default;

private:
    Family family_ = Family::V4;
    std::array<std::uint8_t, 16> bytes_{};  // unused tail stays zero, so comparison is by value
};

class SocketAddress {
public:
    SocketAddress() = default;
    SocketAddress(IpAddress ip, std::uint16_t port) : ip_(ip), port_(port) {}
    // "192.0.2.1:3478" or "[2001:db8::1]:3478".
    static std::optional<SocketAddress> parse(std::string_view text);
    static std::optional<SocketAddress> from_sockaddr(const sockaddr* sa, socklen_t len);

    const IpAddress& ip() const { return ip_; }
    std::uint16_t port() const { return port_; }
    // Fills `out` and gives the length to pass to the socket call.
    socklen_t to_sockaddr(sockaddr_storage& out) const;
    std::string to_string() const;

    auto operator<=>(const SocketAddress&) const = default;
    bool operator==(const SocketAddress&) const = default;

private:
    IpAddress ip_;
    std::uint16_t port_ = 0;
};

}  // namespace vd_turn

template <>
struct fmt::formatter<vd_turn::IpAddress> : fmt::formatter<std::string_view> {
    auto format(const vd_turn::IpAddress& a, fmt::format_context& ctx) const {
        return fmt::formatter<std::string_view>::format(a.to_string(), ctx);
    }
};

template <>
struct fmt::formatter<vd_turn::SocketAddress> : fmt::formatter<std::string_view> {
    auto format(const vd_turn::SocketAddress& a, fmt::format_context& ctx) const {
        return fmt::formatter<std::string_view>::format(a.to_string(), ctx);
    }
};
