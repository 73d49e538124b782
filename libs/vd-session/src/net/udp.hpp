#pragma once
// The few UDP socket calls of the session network, on POSIX sockets. Every
// socket is non-blocking; waits are done with ppoll, whose time-out is exact
// where a socket receive time-out would be rounded to the scheduler tick.

#include "vd_session/net.hpp"

#include <chrono>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <system_error>

namespace vd_session::net::udp {

std::expected<UdpSocket, std::error_code> bind(const vd_net::SocketAddress& address);
std::expected<vd_net::SocketAddress, std::error_code> local_address(int fd);

struct Received {
    enum class Kind {
        Datagram,
        Nothing,      // the wait ran out (or nothing was there)
        PeerRefused,  // an ICMP report about an earlier datagram, not a fault of this socket
        Error,
    };
    Kind kind = Kind::Nothing;
    std::size_t size = 0;
    vd_net::SocketAddress from;
    std::error_code error;
};

// Waits up to `wait` (zero: does not wait) and receives one datagram into `buffer`.
Received receive(int fd, std::span<std::uint8_t> buffer, std::chrono::nanoseconds wait);

std::optional<std::error_code> send_to(int fd, std::span<const std::uint8_t> bytes, const vd_net::SocketAddress& to);

}  // namespace vd_session::net::udp
