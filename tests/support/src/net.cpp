/*
 * Finds free loopback ports by binding to them, and detects a listening server by connecting to
 * it. No port stays reserved: the probing socket is closed before the number is returned, so
 * callers should use it soon.
 */
#include "vd_testsupport/net.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <stdexcept>
#include <thread>

namespace vd_testsupport {
namespace {

sockaddr_in loopback(std::uint16_t port) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return a;
}

bool can_bind(int type, std::uint16_t port) {
    int fd = ::socket(AF_INET, type, 0);
    if (fd < 0) return false;
    auto a = loopback(port);
    bool ok = ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    ::close(fd);
    return ok;
}

}  // namespace

std::uint16_t free_port(int socket_type) {
    int fd = ::socket(AF_INET, socket_type, 0);
    if (fd < 0) throw std::runtime_error("socket failed");
    // Port 0 lets the kernel choose; getsockname then writes the chosen port into the same struct,
    // in network byte order.
    auto a = loopback(0);
    socklen_t len = sizeof a;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) != 0) {
        ::close(fd);
        throw std::runtime_error("bind failed");
    }
    ::close(fd);
    return ntohs(a.sin_port);
}

std::uint16_t free_port_both() {
    for (int i = 0; i < 100; ++i) {
        auto port = free_port(SOCK_STREAM);
        // TCP and UDP have separate port spaces, so a port free for one may be taken for the
        // other. Then a new TCP port is drawn, up to 100 times.
        if (can_bind(SOCK_DGRAM, port)) return port;
    }
    throw std::runtime_error("no port free for both TCP and UDP");
}

bool wait_for_tcp(std::uint16_t port, std::chrono::milliseconds timeout) {
    auto deadline = std::chrono::steady_clock::now() + timeout;
    // The deadline is tested before each attempt, so a timeout of zero gives false without
    // connecting.
    while (std::chrono::steady_clock::now() < deadline) {
        int fd = ::socket(AF_INET, SOCK_STREAM, 0);
        auto a = loopback(port);
        bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
        ::close(fd);
        if (ok) return true;
        // A refused connection on loopback fails at once, so the pause keeps the loop from
        // spinning.
        std::this_thread::sleep_for(std::chrono::milliseconds{20});
    }
    return false;
}

}  // namespace vd_testsupport
