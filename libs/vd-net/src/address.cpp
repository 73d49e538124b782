/*
 * Turns a host and port, as text or as separate parts, into socket addresses ready for connecting.
 * Input that already holds an IP address is answered without the resolver; everything else goes
 * through a blocking getaddrinfo call, whose order of results is kept. The text form of resolve
 * splits off the port and hands over to the form with separate parts.
 */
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

bool is_ip_literal(std::string_view host) { return SocketAddress::from_ip(host, 0).has_value(); }

// Splits at the last colon, so "[::1]:443" gives host "::1" and port 443. "80x", "65536" and an
// empty port are refused, since from_chars must use up the whole text and the number must fit 16
// bits.
std::expected<HostPort, Error> split_host_port(std::string_view text) {
    auto colon = text.rfind(':');
    if (colon == std::string_view::npos) return std::unexpected(Error::make(ErrorKind::InvalidInput, "invalid socket address"));
    auto port_text = text.substr(colon + 1);
    // The system's resolver takes a sign before the port, and so do relay URLs.
    if (port_text.starts_with('+')) port_text.remove_prefix(1);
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
    // One socket type keeps the resolver from listing an address once per type.
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    std::string name{host};
    int rc = ::getaddrinfo(name.c_str(), nullptr, &hints, &found);
    if (rc != 0) {
        // EAI_SYSTEM means that the real cause is in errno.
        std::string text = rc == EAI_SYSTEM ? Error::from_errno(errno).text : ::gai_strerror(rc);
        return std::unexpected(Error::make(ErrorKind::Resolve, "failed to lookup address information: " + text));
    }
    std::vector<SocketAddress> out;
    for (auto* ai = found; ai != nullptr; ai = ai->ai_next) {
        if (auto a = SocketAddress::from_sockaddr(ai->ai_addr, ai->ai_addrlen)) {
            // No service was passed to getaddrinfo, so the port is filled in here.
            a->set_port(port);
            out.push_back(*a);
        }
    }
    ::freeaddrinfo(found);
    return out;
}

}  // namespace vd_net
