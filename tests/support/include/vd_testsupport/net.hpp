#pragma once
// Loopback helpers: free ports and waiting for a server to listen.

#include <chrono>
#include <cstdint>

namespace vd_testsupport {

// A port that was free on 127.0.0.1 for the given socket type (SOCK_STREAM or SOCK_DGRAM) a moment ago.
std::uint16_t free_port(int socket_type);
// A port free for both TCP and UDP on 127.0.0.1.
std::uint16_t free_port_both();
// True once a TCP connection to 127.0.0.1:port succeeds within the time-out.
bool wait_for_tcp(std::uint16_t port, std::chrono::milliseconds timeout);

}  // namespace vd_testsupport
