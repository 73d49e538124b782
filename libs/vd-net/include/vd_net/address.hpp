#pragma once
// Host and port texts and name resolution to socket addresses.

#include "vd_net/error.hpp"
#include "vd_net/socket_address.hpp"

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vd_net {

// True when `host` is a numeric IPv4 or IPv6 address (brackets allowed around IPv6).
bool is_ip_literal(std::string_view host);

// Splits "host:port" at the last colon; "[v6]:port" loses its brackets. The
// port is decimal, 0 to 65535, with an optional "+".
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
