/*
 * Opens, accepts and drives TCP sockets, handing failures back as Error values. A stream remembers
 * whether it is non-blocking, because the kernel gives the same errno for a socket that is not
 * ready and for an expired time-out; reads and writes pass that flag to Error::from_errno, which
 * tells the two apart. Connecting and accepting are bounded with wait_fd rather than with socket
 * time-outs.
 */
#include "vd_net/tcp.hpp"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

namespace vd_net {
namespace {

std::expected<SocketAddress, Error> name_of(int fd, bool peer) {
    sockaddr_storage ss{};
    socklen_t len = sizeof ss;
    int rc = peer ? ::getpeername(fd, reinterpret_cast<sockaddr*>(&ss), &len)
                  : ::getsockname(fd, reinterpret_cast<sockaddr*>(&ss), &len);
    if (rc != 0) return std::unexpected(Error::from_errno(errno));
    // Fails for other families, such as Unix sockets, which have no IP address.
    auto a = SocketAddress::from_sockaddr(reinterpret_cast<sockaddr*>(&ss), len);
    if (!a) return std::unexpected(Error::make(ErrorKind::Os, "not an IP socket"));
    return *a;
}

}  // namespace

std::span<const std::byte> as_bytes(std::string_view text) {
    return {reinterpret_cast<const std::byte*>(text.data()), text.size()};
}

std::expected<TcpStream, Error> TcpStream::connect(const SocketAddress& to, Duration timeout) {
    // Non-blocking from the start, so that connect returns at once and the wait can be bounded.
    Fd fd{::socket(to.socket_family(), SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0)};
    if (!fd.valid()) return std::unexpected(Error::from_errno(errno));
    sockaddr_storage ss;
    const socklen_t len = to.to_sockaddr(ss);
    int rc;
    do {
        rc = ::connect(fd.get(), reinterpret_cast<const sockaddr*>(&ss), len);
    } while (rc != 0 && errno == EINTR);
    if (rc != 0) {
        if (errno != EINPROGRESS) return std::unexpected(Error::from_errno(errno));
        if (timeout.count() <= 0) return std::unexpected(Error::make(ErrorKind::InvalidInput, "cannot set a 0 duration timeout"));
        auto ready = wait_fd(fd.get(), POLLOUT, timeout);
        if (!ready) return std::unexpected(ready.error());
        if (!*ready) return std::unexpected(Error{ErrorKind::TimedOut, ETIMEDOUT, "connection timed out"});
        // The descriptor also turns writable when the attempt failed; SO_ERROR holds the outcome,
        // for instance ECONNREFUSED, and 0 means connected.
        int err = 0;
        socklen_t len = sizeof err;
        if (::getsockopt(fd.get(), SOL_SOCKET, SO_ERROR, &err, &len) != 0) return std::unexpected(Error::from_errno(errno));
        if (err != 0) return std::unexpected(Error::from_errno(err));
    }
    // Matches nonblocking_, which starts out false in the new stream.
    if (auto r = set_fd_nonblocking(fd.get(), false); !r) return std::unexpected(r.error());
    return TcpStream{std::move(fd)};
}

// The time-out counts per address: three silent addresses with 5 s each can take 15 s.
std::expected<TcpStream, Error> TcpStream::connect_first(std::span<const SocketAddress> to, Duration timeout) {
    std::optional<Error> last;
    for (const auto& a : to) {
        auto s = connect(a, timeout);
        if (s) return s;
        last = s.error();
    }
    if (!last) return std::unexpected(Error::make(ErrorKind::InvalidInput, "could not resolve to any addresses"));
    return std::unexpected(*last);
}

// The descriptor must be in blocking mode, since nonblocking_ starts as false and would otherwise
// have a socket that is not ready reported as TimedOut.
TcpStream TcpStream::adopt(Fd fd) { return TcpStream{std::move(fd)}; }

std::expected<std::size_t, Error> TcpStream::read(std::span<std::byte> into) {
    for (;;) {
        auto n = ::recv(fd_.get(), into.data(), into.size(), 0);
        if (n >= 0) return static_cast<std::size_t>(n);
        if (errno != EINTR) return std::unexpected(Error::from_errno(errno, nonblocking_));
    }
}

// May take only part of the buffer; write_all loops for the rest. MSG_NOSIGNAL turns a closed
// connection into an EPIPE error instead of a signal.
std::expected<std::size_t, Error> TcpStream::write(std::span<const std::byte> bytes) {
    for (;;) {
        auto n = ::send(fd_.get(), bytes.data(), bytes.size(), MSG_NOSIGNAL);
        if (n >= 0) return static_cast<std::size_t>(n);
        if (errno != EINTR) return std::unexpected(Error::from_errno(errno, nonblocking_));
    }
}

// An error carries no count of the bytes already sent; a caller that wants to resume uses write
// and counts itself.
std::expected<void, Error> TcpStream::write_all(std::span<const std::byte> bytes) {
    while (!bytes.empty()) {
        auto n = write(bytes);
        if (!n) return std::unexpected(n.error());
        if (*n == 0) return std::unexpected(Error::make(ErrorKind::Os, "failed to write whole buffer"));
        bytes = bytes.subspan(*n);
    }
    return {};
}

std::expected<void, Error> TcpStream::set_nonblocking(bool on) {
    if (auto r = set_fd_nonblocking(fd_.get(), on); !r) return r;
    // Only after the system call has worked, so that the flag and the descriptor agree.
    nonblocking_ = on;
    return {};
}

std::expected<void, Error> TcpStream::set_read_timeout(std::optional<Duration> timeout) {
    return set_fd_read_timeout(fd_.get(), timeout);
}

std::expected<void, Error> TcpStream::set_write_timeout(std::optional<Duration> timeout) {
    return set_fd_write_timeout(fd_.get(), timeout);
}

std::expected<void, Error> TcpStream::set_nodelay(bool on) {
    int v = on ? 1 : 0;
    if (::setsockopt(fd_.get(), IPPROTO_TCP, TCP_NODELAY, &v, sizeof v) != 0) return std::unexpected(Error::from_errno(errno));
    return {};
}

std::expected<SocketAddress, Error> TcpStream::peer_addr() const { return name_of(fd_.get(), true); }
std::expected<SocketAddress, Error> TcpStream::local_addr() const { return name_of(fd_.get(), false); }

std::expected<void, Error> TcpStream::shutdown() {
    if (::shutdown(fd_.get(), SHUT_RDWR) != 0) return std::unexpected(Error::from_errno(errno));
    return {};
}

// With port 0 the kernel picks a free port, which local_addr then tells.
std::expected<TcpListener, Error> TcpListener::bind(const SocketAddress& at, int backlog) {
    Fd fd{::socket(at.socket_family(), SOCK_STREAM | SOCK_CLOEXEC, 0)};
    if (!fd.valid()) return std::unexpected(Error::from_errno(errno));
    // Allows binding again while old connections on the port are still in TIME_WAIT.
    int one = 1;
    ::setsockopt(fd.get(), SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_storage ss;
    const socklen_t len = at.to_sockaddr(ss);
    if (::bind(fd.get(), reinterpret_cast<const sockaddr*>(&ss), len) != 0) return std::unexpected(Error::from_errno(errno));
    if (::listen(fd.get(), backlog) != 0) return std::unexpected(Error::from_errno(errno));
    return TcpListener{std::move(fd)};
}

std::expected<TcpStream, Error> TcpListener::accept(std::optional<Duration> timeout) {
    auto ready = wait_fd(fd_.get(), POLLIN, timeout);
    if (!ready) return std::unexpected(ready.error());
    if (!*ready) return std::unexpected(Error{ErrorKind::TimedOut, ETIMEDOUT, "no connection came in time"});
    for (;;) {
        int c = ::accept4(fd_.get(), nullptr, nullptr, SOCK_CLOEXEC);
        if (c >= 0) return TcpStream::adopt(Fd{c});
        if (errno != EINTR) return std::unexpected(Error::from_errno(errno));
    }
}

std::expected<SocketAddress, Error> TcpListener::local_addr() const { return name_of(fd_.get(), false); }

}  // namespace vd_net
