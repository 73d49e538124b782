/*
 * Gives a network test a real remote end: a loopback UDP socket on a port the system picks, which
 * sends datagrams and reports what arrives along with its sender. The constructor binds and reads
 * the port back, so `address()` is valid from then on and stays readable after `close()`. Calls
 * run on the caller's thread, and the waiting is done in `receive`, up to its timeout.
 */
#pragma once
// A plain UDP socket on loopback for the other end of a session network test.

#include "vd_net/socket_address.hpp"

#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <vector>

namespace vd_session::testing {

class UdpPeer {
public:
    UdpPeer() : fd_(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0)) {
        // The zeroed port asks the system for a free one, so tests can run side by side;
        // `getsockname` then fills in the port it chose.
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof a;
        if (::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
            ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len) != 0)
            throw std::runtime_error("bind");
        address_ = *vd_net::SocketAddress::from_sockaddr(reinterpret_cast<sockaddr*>(&a), len);
    }
    ~UdpPeer() { close(); }
    // A copy would close the same descriptor a second time, perhaps after the number had been
    // given to another file.
    UdpPeer(const UdpPeer&) = delete;
    UdpPeer& operator=(const UdpPeer&) = delete;

    const vd_net::SocketAddress& address() const { return address_; }
    // May be called early and more than once: -1 marks the socket as closed, and the destructor
    // then does nothing.
    void close() {
        if (fd_ >= 0) ::close(fd_);
        fd_ = -1;
    }

    void send(std::span<const std::uint8_t> bytes, const vd_net::SocketAddress& to) const {
        // Large enough for an address of either family; `to_sockaddr` gives the length actually
        // used.
        sockaddr_storage sa{};
        auto len = to.to_sockaddr(sa);
        if (::sendto(fd_, bytes.data(), bytes.size(), 0, reinterpret_cast<sockaddr*>(&sa), len) < 0)
            throw std::runtime_error("sendto");
    }
    void send(const std::string& text, const vd_net::SocketAddress& to) const {
        send(std::span{reinterpret_cast<const std::uint8_t*>(text.data()), text.size()}, to);
    }

    struct Got {
        std::vector<std::uint8_t> bytes;
        vd_net::SocketAddress from;
    };
    std::optional<Got> receive(std::chrono::milliseconds timeout) const {
        pollfd p{fd_, POLLIN, 0};
        // 0 ms only looks and returns at once. A timeout, an error and a closed socket all give
        // nullopt.
        if (::poll(&p, 1, static_cast<int>(timeout.count())) <= 0) return std::nullopt;
        // Larger than the largest UDP payload, so a datagram is never cut short.
        std::vector<std::uint8_t> buf(65536);
        sockaddr_storage from{};
        socklen_t len = sizeof from;
        auto n = ::recvfrom(fd_, buf.data(), buf.size(), 0, reinterpret_cast<sockaddr*>(&from), &len);
        // Zero bytes is not an error: an empty datagram is returned as a Got without bytes.
        if (n < 0) return std::nullopt;
        buf.resize(static_cast<std::size_t>(n));
        return Got{std::move(buf), *vd_net::SocketAddress::from_sockaddr(reinterpret_cast<sockaddr*>(&from), len)};
    }

private:
    int fd_;
    vd_net::SocketAddress address_;
};

}  // namespace vd_session::testing
