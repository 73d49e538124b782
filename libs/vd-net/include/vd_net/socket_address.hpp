#pragma once
// IP and socket addresses as plain values: they compare and order (so they
// can key maps of peers), print as the logs show them ("192.0.2.1:3478",
// "[2001:db8::1]:3478") and convert to and from the system's socket address
// records. No socket call is made here, so sans-IO cores use them as well.

#include <fmt/format.h>

#include <array>
#include <compare>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include <sys/socket.h>

namespace vd_net {

class IpAddress {
public:
    enum class Family : std::uint8_t { V4, V6 };

    IpAddress() = default;  // 0.0.0.0
    static IpAddress v4(std::uint8_t a, std::uint8_t b, std::uint8_t c, std::uint8_t d);
    static IpAddress v4(const std::array<std::uint8_t, 4>& bytes);
    static IpAddress v6(const std::array<std::uint8_t, 16>& bytes);
    // From 4 (IPv4) or 16 (IPv6) bytes in network order.
    static IpAddress v4(const std::uint8_t* bytes);
    static IpAddress v6(const std::uint8_t* bytes);
    // A literal such as "192.0.2.1" or "2001:db8::1" (no brackets, no zone); nothing for anything else.
    static std::optional<IpAddress> parse(std::string_view text);

    Family family() const { return family_; }
    bool is_v4() const { return family_ == Family::V4; }
    bool is_v6() const { return family_ == Family::V6; }
    bool is_loopback() const;
    bool is_unspecified() const;
    // Network order; 4 bytes for IPv4, 16 for IPv6.
    std::span<const std::uint8_t> bytes() const { return {bytes_.data(), size()}; }
    const std::uint8_t* data() const { return bytes_.data(); }
    std::size_t size() const { return is_v4() ? 4 : 16; }
    std::string to_string() const;

    auto operator<=>(const IpAddress&) const = default;
    bool operator==(const IpAddress&) const = default;

private:
    Family family_ = Family::V4;
    std::array<std::uint8_t, 16> bytes_{};  // unused tail stays zero, so comparison is by value
};

class SocketAddress {
public:
    SocketAddress() = default;  // 0.0.0.0:0
    SocketAddress(IpAddress ip, std::uint16_t port) : ip_(ip), port_(port) {}
    // "192.0.2.1:3478" or "[2001:db8::1]:3478".
    static std::optional<SocketAddress> parse(std::string_view text);
    // A numeric IP without port ("192.0.2.1", "2001:db8::1", "[2001:db8::1]").
    static std::optional<SocketAddress> from_ip(std::string_view ip, std::uint16_t port);
    // Nothing when the family is neither IPv4 nor IPv6 or `len` is short of it.
    static std::optional<SocketAddress> from_sockaddr(const sockaddr* sa, socklen_t len);
    static SocketAddress loopback_v4(std::uint16_t port) { return {IpAddress::v4(127, 0, 0, 1), port}; }
    static SocketAddress loopback_v6(std::uint16_t port);

    const IpAddress& ip() const { return ip_; }
    std::uint16_t port() const { return port_; }
    void set_port(std::uint16_t port) { port_ = port; }
    bool is_ipv4() const { return ip_.is_v4(); }
    bool is_ipv6() const { return ip_.is_v6(); }
    // AF_INET or AF_INET6, for the socket call.
    int socket_family() const { return ip_.is_v4() ? AF_INET : AF_INET6; }

    // Fills `out` and gives the length to pass to the socket call.
    socklen_t to_sockaddr(sockaddr_storage& out) const;
    std::string to_string() const;

    auto operator<=>(const SocketAddress&) const = default;
    bool operator==(const SocketAddress&) const = default;

private:
    IpAddress ip_;
    std::uint16_t port_ = 0;
};

}  // namespace vd_net

template <>
struct fmt::formatter<vd_net::IpAddress> : fmt::formatter<std::string_view> {
    auto format(const vd_net::IpAddress& a, fmt::format_context& ctx) const {
        return fmt::formatter<std::string_view>::format(a.to_string(), ctx);
    }
};

template <>
struct fmt::formatter<vd_net::SocketAddress> : fmt::formatter<std::string_view> {
    auto format(const vd_net::SocketAddress& a, fmt::format_context& ctx) const {
        return fmt::formatter<std::string_view>::format(a.to_string(), ctx);
    }
};
