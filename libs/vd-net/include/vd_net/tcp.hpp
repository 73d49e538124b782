#pragma once
// TCP streams and listeners over POSIX sockets. Every call can be used
// blocking (bounded by the socket's read and write time-outs) or
// non-blocking (reporting ErrorKind::WouldBlock), switched per call by the
// owner. Writes never raise SIGPIPE.

#include "vd_net/address.hpp"
#include "vd_net/error.hpp"
#include "vd_net/fd.hpp"
#include "vd_net/socket_options.hpp"

#include <cstddef>
#include <expected>
#include <optional>
#include <span>
#include <vector>

namespace vd_net {

class TcpStream {
public:
    // One attempt, bounded by `timeout`; the stream comes back in blocking mode without time-outs.
    static std::expected<TcpStream, Error> connect(const SocketAddress& to, Duration timeout);
    // Each address in order, each attempt bounded by `timeout`; the first that
    // connects wins. Fails with the last attempt's error, or InvalidInput for an empty list.
    static std::expected<TcpStream, Error> connect_first(std::span<const SocketAddress> to, Duration timeout);
    // Takes a connected descriptor (from accept).
    static TcpStream adopt(Fd fd);

    TcpStream(TcpStream&&) noexcept = default;
    TcpStream& operator=(TcpStream&&) noexcept = default;

    // Bytes read; 0 when the peer has closed its side.
    std::expected<std::size_t, Error> read(std::span<std::byte> into);
    // Bytes written, at least one; a would-block or time-out before any byte is an error.
    std::expected<std::size_t, Error> write(std::span<const std::byte> bytes);
    // The whole buffer, or the error that stopped it (bytes before it were written).
    std::expected<void, Error> write_all(std::span<const std::byte> bytes);

    std::expected<void, Error> set_nonblocking(bool on);
    bool nonblocking() const { return nonblocking_; }
    std::expected<void, Error> set_read_timeout(std::optional<Duration> timeout);
    std::expected<void, Error> set_write_timeout(std::optional<Duration> timeout);
    std::expected<void, Error> set_nodelay(bool on);

    std::expected<SocketAddress, Error> peer_addr() const;
    std::expected<SocketAddress, Error> local_addr() const;

    // Both directions.
    std::expected<void, Error> shutdown();
    int fd() const { return fd_.get(); }

private:
    explicit TcpStream(Fd fd) : fd_(std::move(fd)) {}
    Fd fd_;
    bool nonblocking_ = false;
};

class TcpListener {
public:
    static std::expected<TcpListener, Error> bind(const SocketAddress& at, int backlog = 128);
    TcpListener(TcpListener&&) noexcept = default;
    TcpListener& operator=(TcpListener&&) noexcept = default;

    // Waits at most `timeout` (nothing: without limit); TimedOut when none came.
    std::expected<TcpStream, Error> accept(std::optional<Duration> timeout = std::nullopt);
    std::expected<SocketAddress, Error> local_addr() const;
    int fd() const { return fd_.get(); }

private:
    explicit TcpListener(Fd fd) : fd_(std::move(fd)) {}
    Fd fd_;
};

std::span<const std::byte> as_bytes(std::string_view text);

}  // namespace vd_net
