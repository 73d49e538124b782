/*
 * Carries datagrams between a local UDP socket and a TCP or TLS stream to a TURN relay, on a
 * thread of its own. `connect` prepares the UDP side and spawns the thread, which then connects to
 * the relay and moves data in both directions until it is stopped, the relay closes or an error
 * occurs. Owner and thread share a stop flag, a running flag and an eventfd. Destruction and move
 * assignment stop the thread and join it.
 */
#include "vd_turn/turn_stream.hpp"

#include "vd_turn/stream_framing.hpp"

#include "vd_base/log.hpp"
#include "vd_base/thread.hpp"
#include "vd_net/fd.hpp"
#include "vd_net/tcp.hpp"
#include "vd_net/stream.hpp"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <system_error>

namespace vd_turn {

using namespace std::chrono_literals;

// The stop flag, and an eventfd that makes it visible to the thread's poll at
// once instead of at the next time-out.
struct TurnStream::Shared {
    std::atomic<bool> stop{false};
    // True from the start, so a bridge that is still connecting counts as running; it turns false
    // as the thread's last step.
    std::atomic<bool> running{true};
    vd_net::Fd wake;

    void set_stop() {
        // The flag is stored before the eventfd is written, so a poll woken by the eventfd finds
        // it set. Nothing reads the eventfd, so it stays readable and a later poll returns at once
        // too.
        stop.store(true);
        std::uint64_t one = 1;
        if (wake.valid()) (void)!::write(wake.get(), &one, sizeof one);
    }
};

namespace {

constexpr std::string_view target = "vd_turn::turn_stream";

constexpr std::size_t buffer_size = 8192;
constexpr int datagrams_per_pass = 64;  // then the stream is read, so neither direction starves
constexpr std::size_t max_frame = 2000;  // the session's receive buffer
// Writes block the one thread, so a relay that stops reading must not hold it, or the join in
// `end`, for ever.
constexpr auto write_timeout = 2s;
// Reads happen only when poll says there is something; the time-out bounds a
// TLS read that finds half a record.
constexpr auto read_timeout = 1ms;

vd_net::Error os_error(int err) { return vd_net::Error::from_errno(err, true); }

// Gives zero, not a negative duration, once the deadline has passed.
vd_net::Duration left_until(vd_base::Instant deadline) {
    auto left = deadline - vd_base::Clock::now();
    return left > vd_base::Duration::zero() ? std::chrono::duration_cast<vd_net::Duration>(left) : vd_net::Duration::zero();
}

// What the thread owns. It is moved into the thread whole; `shared` is the part the TurnStream
// also holds.
struct Bridge {
    vd_net::Fd socket;
    vd_net::SocketAddress relay;
    std::optional<std::string> tls_server_name;
    std::optional<std::string> tls_ca;
    vd_base::Instant deadline;
    std::shared_ptr<TurnStream::Shared> shared;
};

// Moves datagrams and frames until stopped, the relay closes the stream
// (nothing) or something fails (the error).
std::optional<vd_net::Error> pump(Bridge& b, vd_net::Stream& stream) {
    std::uint8_t buf[buffer_size];
    stream_framing::FrameReader reader;
    auto& stop = b.shared->stop;

    while (!stop.load()) {
        // TLS may have taken more off the socket than was read so far. Poll can't see those bytes,
        // so it must not wait while there are some.
        bool buffered = stream.buffered_input();
        pollfd fds[3] = {{b.socket.get(), POLLIN, 0}, {stream.fd(), POLLIN, 0}, {b.shared->wake.get(), POLLIN, 0}};
        int rc = ::poll(fds, 3, buffered ? 0 : -1);
        if (rc < 0) {
            if (errno == EINTR) continue;
            return os_error(errno);
        }
        if (stop.load()) break;

        if (fds[0].revents != 0) {
            for (int i = 0; i < datagrams_per_pass; ++i) {
                auto n = ::recv(b.socket.get(), buf, sizeof buf, 0);
                if (n < 0) {
                    // The socket is non-blocking, so an empty queue ends the pass here.
                    if (errno == EAGAIN || errno == EWOULDBLOCK) break;
                    if (errno == EINTR) continue;
                    return os_error(errno);
                }
                auto size = static_cast<std::size_t>(n);
                auto padded = stream_framing::padded(size);
                // On the stream, frames are padded to four bytes: 9 go out as 12. Zeros keep bytes
                // of an earlier datagram from leaking into the padding. As `buffer_size` is a
                // multiple of four, the padding stays inside `buf`.
                std::memset(buf + size, 0, padded - size);
                if (auto w = stream.write_all({reinterpret_cast<const std::byte*>(buf), padded}); !w) return w.error();
            }
        }

        if (buffered || fds[1].revents != 0) {
            auto room = reader.writable(buffer_size);
            auto n = stream.read({reinterpret_cast<std::byte*>(room.data()), room.size()});
            if (!n) {
                // Gives back the reserved room; otherwise its zeros would be parsed as received
                // data.
                reader.commit(0);
                if (n.error().would_block() || n.error().timed_out()) continue;
                return n.error();
            }
            reader.commit(*n);
            // The relay closed the stream. That is not an error, so `thread_body` logs nothing.
            if (*n == 0) return std::nullopt;
            for (;;) {
                auto f = reader.next();
                if (std::holds_alternative<std::monostate>(f)) break;
                // After a bad header there is no telling where the next frame starts, so the
                // stream can't go on.
                if (std::holds_alternative<stream_framing::InvalidHeader>(f)) {
                    return vd_net::Error::make(vd_net::ErrorKind::InvalidInput, "invalid TURN header");
                }
                auto frame = std::get<std::span<const std::uint8_t>>(f);
                // The socket is connected, so no address is needed. A failed send counts as a lost
                // datagram, which UDP allows for anyway.
                if (frame.size() <= max_frame) (void)::send(b.socket.get(), frame.data(), frame.size(), 0);
            }
            // This must wait until the loop is done, because the frames point into the buffer it
            // shifts. A partial frame moves to the front and waits for more bytes.
            reader.compact();
        }
    }
    return std::nullopt;
}

std::optional<vd_net::Error> run(Bridge& b) {
    auto tcp = vd_net::TcpStream::connect(b.relay, left_until(b.deadline));
    if (!tcp) return tcp.error();
    // Without this, small packets could be held back to be merged with later ones.
    if (auto r = tcp->set_nodelay(true); !r) return r.error();
    if (auto r = tcp->set_write_timeout(write_timeout); !r) return r.error();

    if (!b.tls_server_name) {
        if (auto r = tcp->set_read_timeout(read_timeout); !r) return r.error();
        vd_net::Stream stream{std::move(*tcp)};
        return pump(b, stream);
    }

    // The handshake must end by the deadline too.
    auto left = left_until(b.deadline);
    if (left <= vd_net::Duration::zero()) return vd_net::Error{vd_net::ErrorKind::TimedOut, ETIMEDOUT, "connection timed out"};
    if (auto r = tcp->set_read_timeout(left); !r) return r.error();
    auto tls = vd_net::TlsStream::connect(std::move(*tcp), *b.tls_server_name, vd_net::TlsOptions{b.tls_ca});
    if (!tls) return tls.error();
    // The handshake is over, so the long time-out gives way to the short one that `pump` relies
    // on.
    if (auto r = tls->tcp().set_read_timeout(read_timeout); !r) return r.error();
    vd_net::Stream stream{std::move(*tls)};
    return pump(b, stream);
}

void thread_body(Bridge b) {
    auto error = run(b);
    // An error that follows a stop is a consequence of it and not worth a warning.
    if (error && !b.shared->stop.load()) {
        vd_base::log::warn(target, "TURN stream to {} failed: {}", b.relay, *error);
    }
    // The socket is closed first, so whoever sees `running` turn false knows that it is gone.
    b.socket.reset();
    b.shared->running.store(false);
}

}  // namespace

std::expected<TurnStream, vd_net::Error> TurnStream::connect(const vd_net::SocketAddress& media, const vd_net::SocketAddress& relay,
                                                             std::optional<std::string> tls_server_name,
                                                             std::optional<std::string> tls_ca,
                                                             vd_base::Instant deadline) {
    sockaddr_storage ss;
    vd_net::Fd socket{::socket(media.ip().is_v4() ? AF_INET : AF_INET6, SOCK_DGRAM | SOCK_CLOEXEC, 0)};
    if (!socket.valid()) return std::unexpected(os_error(errno));
    // Port 0 lets the kernel choose; `getsockname` below tells which port it took.
    auto len = vd_net::SocketAddress{media.ip(), 0}.to_sockaddr(ss);
    if (::bind(socket.get(), reinterpret_cast<sockaddr*>(&ss), len) != 0) return std::unexpected(os_error(errno));
    len = media.to_sockaddr(ss);
    // Connecting limits what is received to datagrams from `media` and lets `pump` send without an
    // address.
    if (::connect(socket.get(), reinterpret_cast<sockaddr*>(&ss), len) != 0) return std::unexpected(os_error(errno));
    if (auto r = vd_net::set_fd_nonblocking(socket.get(), true); !r) return std::unexpected(r.error());
    // `getsockname` reads the buffer's capacity from `len` and writes the address size back.
    len = sizeof ss;
    if (::getsockname(socket.get(), reinterpret_cast<sockaddr*>(&ss), &len) != 0) return std::unexpected(os_error(errno));
    auto bridge = vd_net::SocketAddress::from_sockaddr(reinterpret_cast<sockaddr*>(&ss), len);
    if (!bridge) return std::unexpected(vd_net::Error::make(vd_net::ErrorKind::Os, "the bridge socket has no IP address"));

    auto shared = std::make_shared<Shared>();
    shared->wake = vd_net::Fd{::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)};
    if (!shared->wake.valid()) return std::unexpected(os_error(errno));

    // Noted now, because the name is moved into the Bridge below.
    bool tls = tls_server_name.has_value();
    std::thread thread;
    try {
        thread = vd_base::spawn_thread(
            "vd-turn", [b = std::make_shared<Bridge>(Bridge{std::move(socket), relay, std::move(tls_server_name),
                                                            std::move(tls_ca), deadline, shared})]() mutable {
                thread_body(std::move(*b));
            });
    } catch (const std::system_error& e) {
        shared->set_stop();
        shared->running.store(false);
        return std::unexpected(os_error(e.code().value()));
    }
    // The relay may not be connected yet. A later failure there shows in the log and in `running`,
    // not in this result.
    return TurnStream{*bridge, relay, tls, std::move(shared), std::move(thread)};
}

// The old thread has to be joined first, since assigning over a joinable `std::thread` terminates
// the program.
TurnStream& TurnStream::operator=(TurnStream&& other) noexcept {
    if (this != &other) {
        end();
        bridge_ = other.bridge_;
        server_ = other.server_;
        tls_ = other.tls_;
        shared_ = std::move(other.shared_);
        thread_ = std::move(other.thread_);
    }
    return *this;
}

TurnStream::~TurnStream() { end(); }

void TurnStream::stop() {
    // A moved-from object has no shared state, and stopping it does nothing.
    if (shared_) shared_->set_stop();
}

void TurnStream::end() {
    stop();
    // The thread sees the stop at once unless it is still connecting, which
    // its deadline bounds: the owner never outlives a wait of more than that.
    if (thread_.joinable()) thread_.join();
}

bool TurnStream::running() const { return shared_ && shared_->running.load(); }

}  // namespace vd_turn
