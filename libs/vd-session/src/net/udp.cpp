#include "udp.hpp"

#include "vd_base/log.hpp"

#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <linux/errqueue.h>

#include <cerrno>
#include <ctime>

namespace vd_session::net {

UdpSocket& UdpSocket::operator=(UdpSocket&& o) noexcept {
    if (this != &o) {
        if (fd_ >= 0) ::close(fd_);
        fd_ = std::exchange(o.fd_, -1);
    }
    return *this;
}

UdpSocket::~UdpSocket() {
    if (fd_ >= 0) ::close(fd_);
}

namespace udp {
namespace {

std::error_code last_error() { return {errno, std::system_category()}; }

// Errors the system reports about datagrams sent earlier (an ICMP port or
// host unreachable from some peer). They say nothing about this socket, so
// a session must live through them, as through a connection reset on an
// unconnected socket on other systems. Returns how many were taken.
int drain_error_queue(int fd) {
    int taken = 0;
    for (;;) {
        char control[512];
        sockaddr_storage original{};
        msghdr msg{};
        msg.msg_name = &original;
        msg.msg_namelen = sizeof original;
        msg.msg_control = control;
        msg.msg_controllen = sizeof control;
        if (::recvmsg(fd, &msg, MSG_ERRQUEUE | MSG_DONTWAIT) < 0) return taken;
        ++taken;
        if (vd_base::log::enabled(vd_base::log::Level::Debug)) {
            int err = 0;
            for (cmsghdr* c = CMSG_FIRSTHDR(&msg); c; c = CMSG_NXTHDR(&msg, c)) {
                if ((c->cmsg_level == SOL_IP && c->cmsg_type == IP_RECVERR) ||
                    (c->cmsg_level == SOL_IPV6 && c->cmsg_type == IPV6_RECVERR)) {
                    err = static_cast<int>(reinterpret_cast<const sock_extended_err*>(CMSG_DATA(c))->ee_errno);
                }
            }
            auto to = vd_net::SocketAddress::from_sockaddr(reinterpret_cast<sockaddr*>(&original), msg.msg_namelen);
            vd_base::log::debug("vd_session::net", "datagram to {} refused: {}",
                                to ? to->to_string() : std::string{"?"},
                                std::error_code{err, std::system_category()}.message());
        }
    }
}

bool is_peer_report(int err) {
    return err == ECONNREFUSED || err == EHOSTUNREACH || err == ENETUNREACH || err == EHOSTDOWN;
}

}  // namespace

std::expected<UdpSocket, std::error_code> bind(const vd_net::SocketAddress& address) {
    sockaddr_storage sa{};
    const socklen_t len = address.to_sockaddr(sa);
    UdpSocket s{::socket(sa.ss_family, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0)};
    if (s.fd() < 0) return std::unexpected(last_error());
    // Refusals of earlier datagrams are taken from the error queue, never
    // mistaken for a failure of the socket.
    const int on = 1;
    if (address.ip().is_v4())
        ::setsockopt(s.fd(), SOL_IP, IP_RECVERR, &on, sizeof on);
    else
        ::setsockopt(s.fd(), SOL_IPV6, IPV6_RECVERR, &on, sizeof on);
    if (::bind(s.fd(), reinterpret_cast<sockaddr*>(&sa), len) != 0) return std::unexpected(last_error());
    return s;
}

std::expected<vd_net::SocketAddress, std::error_code> local_address(int fd) {
    sockaddr_storage sa{};
    socklen_t len = sizeof sa;
    if (::getsockname(fd, reinterpret_cast<sockaddr*>(&sa), &len) != 0) return std::unexpected(last_error());
    auto a = vd_net::SocketAddress::from_sockaddr(reinterpret_cast<sockaddr*>(&sa), len);
    if (!a) return std::unexpected(std::make_error_code(std::errc::address_family_not_supported));
    return *a;
}

Received receive(int fd, std::span<std::uint8_t> buffer, std::chrono::nanoseconds wait) {
    Received r;
    pollfd p{fd, POLLIN, 0};
    const auto secs = std::chrono::duration_cast<std::chrono::seconds>(wait);
    const timespec ts{static_cast<time_t>(secs.count()), static_cast<long>((wait - secs).count())};
    const int ready = ::ppoll(&p, 1, &ts, nullptr);
    if (ready < 0) {
        if (errno == EINTR) return r;
        r.kind = Received::Kind::Error;
        r.error = last_error();
        return r;
    }
    if (ready == 0) return r;

    const int reports = (p.revents & POLLERR) ? drain_error_queue(fd) : 0;
    sockaddr_storage from{};
    socklen_t from_len = sizeof from;
    const ssize_t n = ::recvfrom(fd, buffer.data(), buffer.size(), MSG_DONTWAIT | MSG_TRUNC,
                                 reinterpret_cast<sockaddr*>(&from), &from_len);
    if (n < 0) {
        const int err = errno;
        if (err == EAGAIN || err == EWOULDBLOCK || err == EINTR) {
            if (reports > 0) r.kind = Received::Kind::PeerRefused;
            return r;
        }
        if (is_peer_report(err)) {
            drain_error_queue(fd);
            r.kind = Received::Kind::PeerRefused;
            return r;
        }
        r.kind = Received::Kind::Error;
        r.error = {err, std::system_category()};
        return r;
    }
    auto a = vd_net::SocketAddress::from_sockaddr(reinterpret_cast<sockaddr*>(&from), from_len);
    // A datagram longer than the buffer is cut by the system; the stack would
    // only reject the remainder, so it is dropped here as nothing.
    if (!a || static_cast<std::size_t>(n) > buffer.size()) return r;
    r.kind = Received::Kind::Datagram;
    r.size = static_cast<std::size_t>(n);
    r.from = *a;
    return r;
}

std::optional<std::error_code> send_to(int fd, std::span<const std::uint8_t> bytes, const vd_net::SocketAddress& to) {
    sockaddr_storage sa{};
    const socklen_t len = to.to_sockaddr(sa);
    // A refusal of an earlier datagram, to whomever it went, is reported by the
    // first call on the socket after it arrives, and the system then sends
    // nothing: that report is taken and this datagram sent again.
    int reports = 0;
    for (;;) {
        if (::sendto(fd, bytes.data(), bytes.size(), MSG_DONTWAIT | MSG_NOSIGNAL, reinterpret_cast<sockaddr*>(&sa),
                     len) >= 0)
            return std::nullopt;
        const int err = errno;
        if (err == EINTR) continue;
        if (is_peer_report(err) && reports++ < 4) {
            drain_error_queue(fd);
            continue;
        }
        return std::error_code{err, std::system_category()};
    }
}

}  // namespace udp
}  // namespace vd_session::net
