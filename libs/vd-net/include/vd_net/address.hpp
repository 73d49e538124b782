#pragma once
// Socket addresses (IPv4 or IPv6 with a port) and name resolution.

#include "vd_net/error.hpp"

#include <sys/socket.h>

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vd_net {

class SocketAddress {
public:
    SocketAddress() = default;
    // Nothing when the family is neither IPv4 nor IPv6.
    static std::optional<SocketAddress> from_raw(const sockaddr* sa, socklen_t len);
    // A numeric address and port: "192.0.2.1:80" or "[2001:db8::1]:80".
    static std::optional<SocketAddress> parse(std::string_view text);
    // A numeric IP without port ("192.0.2.1", "2001:db8::1", "[2001:db8::1]").
    static std::optional<SocketAddress> from_ip(std::string_view ip, std::uint16_t port);
    static SocketAddress loopback_v4(std::uint16_t port);
    static SocketAddress loopback_v6(std::uint16_t port);

    int family() const { return storage_.ss_family; }
    bool is_ipv4() const { return family() == AF_INET; }
    bool is_ipv6() const { return family() == AF_INET6; }
    std::uint16_t port() const;
    void set_port(std::uint16_t port);

    const sockaddr* raw() const { return reinterpret_cast<const sockaddr*>(&storage_); }
    socklen_t raw_len() const { return len_; }

    // "192.0.2.1" or "2001:db8::1" (no brackets).
    std::string ip() const;
    // "192.0.2.1:80" or "[2001:db8::1]:80".
    std::string to_string() const;

    friend bool operator==(const SocketAddress& a, const SocketAddress& b);

private:
    sockaddr_storage storage_{};
    socklen_t len_ = 0;
};

// True when `host` is a numeric IPv4 or IPv6 address (brackets allowed around IPv6).
bool is_ip_literal(std::string_view host);

// Splits "host:port" at the last colon; "[v6]:port" loses its brackets.
struct HostPort {
    std::string host;
    std::uint16_t port = 0;
};
std::expected<HostPort, Error> split_host_port(std::string_view text);

// Every address of a "host:port" text (host a name, an IPv4 address or an
// IPv6 address in brackets), in the resolver's order, for stream sockets.
std::expected<std::vector<SocketAddress>, Error> resolve(std::string_view host_and_port);
std::expected<std::vector<SocketAddress>, Error> resolve(std::string_view host, std::uint16_t port);

}  // namespace vd_net

template <>
struct fmt::formatter<vd_net::SocketAddress> : fmt::formatter<std::string_view> {
    auto format(const vd_net::SocketAddress& a, fmt::format_context& ctx) const {
        return fmt::formatter<std::string_view>::format(a.to_string(), ctx);
    }
};
