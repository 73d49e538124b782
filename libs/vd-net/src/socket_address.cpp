/*
 * Converts IP addresses and address-port pairs between text, raw bytes and the kernel's sockaddr
 * structures. Parsing gives nothing on bad input. Addresses stay in network byte order, while
 * ports are held in host order and swapped only in from_sockaddr and to_sockaddr. Parsing a pair
 * builds on IpAddress::parse, which takes numeric addresses and never asks a resolver.
 */
#include "vd_net/socket_address.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>

#include <algorithm>
#include <charconv>
#include <cstring>

namespace vd_net {

IpAddress IpAddress::v4(std::uint8_t a, std::uint8_t b, std::uint8_t c, std::uint8_t d) {
    return v4(std::array<std::uint8_t, 4>{a, b, c, d});
}

IpAddress IpAddress::v4(const std::array<std::uint8_t, 4>& bytes) { return v4(bytes.data()); }

IpAddress IpAddress::v6(const std::array<std::uint8_t, 16>& bytes) { return v6(bytes.data()); }

// Reads exactly 4 bytes, in network order, without a check; the pointer must cover them. The other
// v4 forms end up here.
IpAddress IpAddress::v4(const std::uint8_t* bytes) {
    IpAddress ip;
    ip.family_ = Family::V4;
    std::copy_n(bytes, 4, ip.bytes_.begin());
    return ip;
}

IpAddress IpAddress::v6(const std::uint8_t* bytes) {
    IpAddress ip;
    ip.family_ = Family::V6;
    std::copy_n(bytes, 16, ip.bytes_.begin());
    return ip;
}

std::optional<IpAddress> IpAddress::parse(std::string_view text) {
    // inet_pton needs a terminated string, which a view does not promise. Refusing
    // INET6_ADDRSTRLEN characters or more leaves room in the zeroed buffer for the terminator.
    if (text.empty() || text.size() >= INET6_ADDRSTRLEN) return std::nullopt;
    char buf[INET6_ADDRSTRLEN] = {};
    std::memcpy(buf, text.data(), text.size());
    std::uint8_t b[16] = {};
    if (::inet_pton(AF_INET, buf, b) == 1) return v4(b);
    if (::inet_pton(AF_INET6, buf, b) == 1) return v6(b);
    return std::nullopt;
}

bool IpAddress::is_loopback() const {
    if (is_v4()) return bytes_[0] == 127;
    static constexpr std::array<std::uint8_t, 16> loopback = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
    return bytes_ == loopback;
}

bool IpAddress::is_unspecified() const {
    auto b = bytes();
    return std::all_of(b.begin(), b.end(), [](auto x) { return x == 0; });
}

std::string IpAddress::to_string() const {
    char buf[INET6_ADDRSTRLEN] = {};
    ::inet_ntop(is_v4() ? AF_INET : AF_INET6, bytes_.data(), buf, sizeof buf);
    return buf;
}

// Traced for "[::1]:8080": "]:" is found at index 4, the host is the 3 characters from index 1 and
// the port starts at index 6. Without a bracket the last colon divides the two.
std::optional<SocketAddress> SocketAddress::parse(std::string_view text) {
    std::string_view host;
    std::string_view port;
    if (text.starts_with('[')) {
        auto close = text.find("]:");
        if (close == std::string_view::npos) return std::nullopt;
        host = text.substr(1, close - 1);
        port = text.substr(close + 2);
    } else {
        auto colon = text.rfind(':');
        if (colon == std::string_view::npos) return std::nullopt;
        host = text.substr(0, colon);
        port = text.substr(colon + 1);
    }
    // Brackets exactly around IPv6: a bare IPv6 address has colons of its own and cannot carry a port.
    auto ip = IpAddress::parse(host);
    if (!ip || ip->is_v4() == text.starts_with('[')) return std::nullopt;
    std::uint16_t p = 0;
    auto [end, ec] = std::from_chars(port.data(), port.data() + port.size(), p);
    // The number must fill the rest of the text and fit 16 bits, so "80x", "70000" and, unlike in
    // split_host_port, "+80" fail.
    if (ec != std::errc{} || end != port.data() + port.size() || port.empty()) return std::nullopt;
    return SocketAddress{*ip, p};
}

std::optional<SocketAddress> SocketAddress::from_ip(std::string_view ip, std::uint16_t port) {
    // Brackets are optional here, since no port follows that they would have to set apart.
    if (ip.size() >= 2 && ip.front() == '[' && ip.back() == ']') ip = ip.substr(1, ip.size() - 2);
    auto parsed = IpAddress::parse(ip);
    if (!parsed) return std::nullopt;
    return SocketAddress{*parsed, port};
}

SocketAddress SocketAddress::loopback_v6(std::uint16_t port) {
    std::array<std::uint8_t, 16> b{};
    b[15] = 1;
    return {IpAddress::v6(b), port};
}

std::optional<SocketAddress> SocketAddress::from_sockaddr(const sockaddr* sa, socklen_t len) {
    if (sa == nullptr) return std::nullopt;
    if (sa->sa_family == AF_INET && len >= static_cast<socklen_t>(sizeof(sockaddr_in))) {
        // Copied into a local of the right type, as the caller's buffer need not be aligned for
        // it.
        sockaddr_in in;
        std::memcpy(&in, sa, sizeof in);
        return SocketAddress{IpAddress::v4(reinterpret_cast<const std::uint8_t*>(&in.sin_addr)), ntohs(in.sin_port)};
    }
    if (sa->sa_family == AF_INET6 && len >= static_cast<socklen_t>(sizeof(sockaddr_in6))) {
        sockaddr_in6 in6;
        std::memcpy(&in6, sa, sizeof in6);
        return SocketAddress{IpAddress::v6(reinterpret_cast<const std::uint8_t*>(&in6.sin6_addr)), ntohs(in6.sin6_port)};
    }
    return std::nullopt;
}

// Returns the length of the structure used, which bind and connect need beside the pointer; the
// rest of `out` is zero.
socklen_t SocketAddress::to_sockaddr(sockaddr_storage& out) const {
    std::memset(&out, 0, sizeof out);
    if (ip_.is_v4()) {
        sockaddr_in in{};
        in.sin_family = AF_INET;
        in.sin_port = htons(port_);
        std::memcpy(&in.sin_addr, ip_.data(), 4);
        std::memcpy(&out, &in, sizeof in);
        return sizeof in;
    }
    sockaddr_in6 in6{};
    in6.sin6_family = AF_INET6;
    in6.sin6_port = htons(port_);
    std::memcpy(&in6.sin6_addr, ip_.data(), 16);
    std::memcpy(&out, &in6, sizeof in6);
    return sizeof in6;
}

std::string SocketAddress::to_string() const {
    if (ip_.is_v4()) return fmt::format("{}:{}", ip_.to_string(), port_);
    return fmt::format("[{}]:{}", ip_.to_string(), port_);
}

}  // namespace vd_net
