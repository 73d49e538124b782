#include "vd_net/address.hpp"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>

#include <charconv>
#include <cstring>

namespace vd_net {
namespace {

std::string_view strip_brackets(std::string_view host) {
    if (host.size() >= 2 && host.front() == '[' && host.back() == ']') return host.substr(1, host.size() - 2);
    return host;
}

}  // namespace

std::optional<SocketAddress> SocketAddress::from_raw(const sockaddr* sa, socklen_t len) {
    SocketAddress a;
    if (sa == nullptr) return std::nullopt;
    if (sa->sa_family == AF_INET && len >= static_cast<socklen_t>(sizeof(sockaddr_in))) {
        std::memcpy(&a.storage_, sa, sizeof(sockaddr_in));
        a.len_ = sizeof(sockaddr_in);
        return a;
    }
    if (sa->sa_family == AF_INET6 && len >= static_cast<socklen_t>(sizeof(sockaddr_in6))) {
        std::memcpy(&a.storage_, sa, sizeof(sockaddr_in6));
        a.len_ = sizeof(sockaddr_in6);
        return a;
    }
    return std::nullopt;
}

std::optional<SocketAddress> SocketAddress::from_ip(std::string_view ip, std::uint16_t port) {
    std::string text{strip_brackets(ip)};
    sockaddr_in v4{};
    if (::inet_pton(AF_INET, text.c_str(), &v4.sin_addr) == 1) {
        v4.sin_family = AF_INET;
        v4.sin_port = htons(port);
        return from_raw(reinterpret_cast<sockaddr*>(&v4), sizeof v4);
    }
    sockaddr_in6 v6{};
    if (::inet_pton(AF_INET6, text.c_str(), &v6.sin6_addr) == 1) {
        v6.sin6_family = AF_INET6;
        v6.sin6_port = htons(port);
        return from_raw(reinterpret_cast<sockaddr*>(&v6), sizeof v6);
    }
    return std::nullopt;
}

std::optional<SocketAddress> SocketAddress::parse(std::string_view text) {
    auto colon = text.rfind(':');
    if (colon == std::string_view::npos) return std::nullopt;
    auto host = text.substr(0, colon);
    auto port_text = text.substr(colon + 1);
    // A bare IPv6 address has colons of its own; only the bracketed form carries a port.
    if (host.find(':') != std::string_view::npos && !(host.starts_with('[') && host.ends_with(']'))) return std::nullopt;
    std::uint16_t port = 0;
    auto [end, ec] = std::from_chars(port_text.data(), port_text.data() + port_text.size(), port);
    if (ec != std::errc{} || end != port_text.data() + port_text.size() || port_text.empty()) return std::nullopt;
    if (host.starts_with('[') != host.ends_with(']')) return std::nullopt;
    auto a = from_ip(host, port);
    if (a && a->is_ipv6() != host.starts_with('[')) return std::nullopt;
    return a;
}

SocketAddress SocketAddress::loopback_v4(std::uint16_t port) { return *from_ip("127.0.0.1", port); }
SocketAddress SocketAddress::loopback_v6(std::uint16_t port) { return *from_ip("::1", port); }

std::uint16_t SocketAddress::port() const {
    if (is_ipv4()) return ntohs(reinterpret_cast<const sockaddr_in*>(&storage_)->sin_port);
    if (is_ipv6()) return ntohs(reinterpret_cast<const sockaddr_in6*>(&storage_)->sin6_port);
    return 0;
}

void SocketAddress::set_port(std::uint16_t port) {
    if (is_ipv4()) reinterpret_cast<sockaddr_in*>(&storage_)->sin_port = htons(port);
    if (is_ipv6()) reinterpret_cast<sockaddr_in6*>(&storage_)->sin6_port = htons(port);
}

std::string SocketAddress::ip() const {
    char buf[INET6_ADDRSTRLEN] = {};
    if (is_ipv4()) ::inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in*>(&storage_)->sin_addr, buf, sizeof buf);
    if (is_ipv6()) ::inet_ntop(AF_INET6, &reinterpret_cast<const sockaddr_in6*>(&storage_)->sin6_addr, buf, sizeof buf);
    return buf;
}

std::string SocketAddress::to_string() const {
    if (is_ipv6()) return fmt::format("[{}]:{}", ip(), port());
    return fmt::format("{}:{}", ip(), port());
}

bool operator==(const SocketAddress& a, const SocketAddress& b) {
    return a.len_ == b.len_ && std::memcmp(&a.storage_, &b.storage_, a.len_) == 0;
}

bool is_ip_literal(std::string_view host) { return SocketAddress::from_ip(host, 0).has_value(); }

std::expected<HostPort, Error> split_host_port(std::string_view text) {
    auto colon = text.rfind(':');
    if (colon == std::string_view::npos) return std::unexpected(Error::make(ErrorKind::InvalidInput, "invalid socket address"));
    auto port_text = text.substr(colon + 1);
    std::uint16_t port = 0;
    auto [end, ec] = std::from_chars(port_text.data(), port_text.data() + port_text.size(), port);
    if (port_text.empty() || ec != std::errc{} || end != port_text.data() + port_text.size())
        return std::unexpected(Error::make(ErrorKind::InvalidInput, "invalid port value"));
    return HostPort{std::string{strip_brackets(text.substr(0, colon))}, port};
}

std::expected<std::vector<SocketAddress>, Error> resolve(std::string_view host_and_port) {
    if (auto literal = SocketAddress::parse(host_and_port)) return std::vector<SocketAddress>{*literal};
    auto hp = split_host_port(host_and_port);
    if (!hp) return std::unexpected(hp.error());
    return resolve(hp->host, hp->port);
}

std::expected<std::vector<SocketAddress>, Error> resolve(std::string_view host, std::uint16_t port) {
    if (auto literal = SocketAddress::from_ip(host, port)) return std::vector<SocketAddress>{*literal};
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    std::string name{host};
    int rc = ::getaddrinfo(name.c_str(), nullptr, &hints, &found);
    if (rc != 0) {
        std::string text = rc == EAI_SYSTEM ? Error::from_errno(errno).text : ::gai_strerror(rc);
        return std::unexpected(Error::make(ErrorKind::Resolve, "failed to lookup address information: " + text));
    }
    std::vector<SocketAddress> out;
    for (auto* ai = found; ai != nullptr; ai = ai->ai_next) {
        if (auto a = SocketAddress::from_raw(ai->ai_addr, ai->ai_addrlen)) {
            a->set_port(port);
            out.push_back(*a);
        }
    }
    ::freeaddrinfo(found);
    return out;
}

}  // namespace vd_net
