#include "vd_signal/connection.hpp"

#include "vd_base/utf8.hpp"

#include "vd_base/log.hpp"
#include "vd_net/socket_options.hpp"

#include <poll.h>

using namespace std::chrono_literals;

namespace vd_signal {
namespace {

constexpr std::string_view kLog = "vd_signal";
// Long enough for a Close to leave on a healthy link, short enough that a
// dead one never holds up the session's teardown.
constexpr auto kCloseWriteTimeout = 200ms;

}  // namespace

std::expected<SignalConnection, SignalError> SignalConnection::create(ws::Client socket) {
    auto& tcp = socket.stream().tcp();
    auto peer = tcp.peer_addr();
    if (!peer) return std::unexpected(SignalError::io(peer.error().text));
    auto local = tcp.local_addr();
    if (!local) return std::unexpected(SignalError::io(local.error().text));
    if (auto r = tcp.set_nonblocking(true); !r) return std::unexpected(SignalError::io(r.error().text));
    SignalConnection c{std::make_unique<ws::Client>(std::move(socket))};
    c.peer_addr_ = *peer;
    c.local_addr_ = *local;
    return c;
}

SignalConnection::SignalConnection(SignalConnection&&) noexcept = default;

SignalConnection& SignalConnection::operator=(SignalConnection&& other) noexcept {
    if (this != &other) {
        close();
        socket_ = std::move(other.socket_);
        ice_servers_ = std::move(other.ice_servers_);
        relay_only_ = other.relay_only_;
        held_ = std::move(other.held_);
        held_bytes_ = other.held_bytes_;
        released_ = std::move(other.released_);
        peer_addr_ = other.peer_addr_;
        local_addr_ = other.local_addr_;
        filter_ = std::move(other.filter_);
        closed_ = other.closed_;
    }
    return *this;
}

SignalConnection::~SignalConnection() { shutdown(); }

void SignalConnection::set_filter(std::unique_ptr<SignalFilter> filter) { filter_ = std::move(filter); }

void SignalConnection::set_ice_servers(std::vector<IceServer> servers, bool relay_only) {
    ice_servers_ = std::move(servers);
    relay_only_ = relay_only;
}

SignalError SignalConnection::io_error(const ws::Error& e) {
    closed_ = true;
    if (e.closed()) return SignalError::closed("closed");
    return SignalError::closed(e.text);
}

std::expected<void, SignalError> SignalConnection::send(const SignalMessage& message) {
    if (closed_ || !socket_) return std::unexpected(SignalError::closed("already closed"));
    std::vector<std::string> extra;
    if (filter_) {
        auto out = filter_->outgoing(message);
        if (!out) return std::unexpected(SignalError::refused(out.error()));
        extra = std::move(*out);
    }
    // Non-blocking writes against one deadline for the whole send: a socket
    // time-out would restart with every partial write of a host that drains
    // a little now and then.
    auto& tcp = socket_->stream().tcp();
    if (auto r = tcp.set_nonblocking(true); !r) return std::unexpected(SignalError::io(r.error().text));
    const auto deadline = std::chrono::steady_clock::now() + write_timeout;
    auto write = [&](std::string_view text) -> std::expected<void, SignalError> {
        if (auto w = socket_->send(ws::MessageKind::Text, text); !w) return std::unexpected(io_error(w.error()));
        for (;;) {
            auto f = socket_->flush();
            if (f) return {};
            if (!f.error().would_block()) return std::unexpected(io_error(f.error()));
            const auto left = deadline - std::chrono::steady_clock::now();
            auto ready = left > Duration::zero() ? vd_net::wait_fd(tcp.fd(), POLLOUT, left) : false;
            if (!ready) return std::unexpected(SignalError::io(ready.error().text));
            if (!*ready) {
                closed_ = true;
                return std::unexpected(SignalError::closed("write timed out"));
            }
        }
    };
    if (auto w = write(message.to_json()); !w) return w;
    for (const auto& text : extra)
        if (auto w = write(text); !w) return w;
    return {};
}

std::optional<SignalMessage> SignalConnection::pop_released() {
    while (!released_.empty()) {
        auto text = std::move(released_.front());
        released_.pop_front();
        auto m = SignalMessage::from_json(text);
        if (m) return std::move(*m);
        vd_base::log::debug(kLog, "ignoring bad signaling message: {}", m.error().text());
    }
    return std::nullopt;
}

std::expected<std::optional<SignalMessage>, SignalError> SignalConnection::try_recv() {
    if (auto m = pop_released()) return m;
    if (closed_ || !socket_) return std::unexpected(SignalError::closed("already closed"));
    if (auto r = socket_->stream().tcp().set_nonblocking(true); !r) return std::unexpected(SignalError::io(r.error().text));
    return read_message();
}

std::expected<std::optional<SignalMessage>, SignalError> SignalConnection::recv_timeout(Duration timeout) {
    if (auto m = pop_released()) return m;
    if (closed_ || !socket_) return std::unexpected(SignalError::closed("already closed"));
    auto& tcp = socket_->stream().tcp();
    if (auto r = tcp.set_nonblocking(false); !r) return std::unexpected(SignalError::io(r.error().text));
    // A zero time-out would mean "wait for ever" to the socket; anything up to a millisecond waits one.
    if (timeout <= 1ms) timeout = 1ms;
    if (auto r = tcp.set_read_timeout(timeout); !r) return std::unexpected(SignalError::io(r.error().text));
    return read_message();
}

std::expected<std::optional<std::string>, SignalError> SignalConnection::read_text() {
    for (;;) {
        if (closed_ || !socket_) return std::unexpected(SignalError::closed("already closed"));
        auto m = socket_->read();
        if (!m) {
            if (m.error().would_block() || m.error().timed_out()) return std::nullopt;
            return std::unexpected(io_error(m.error()));
        }
        switch (m->kind) {
            case ws::MessageKind::Text: return std::move(m->payload);
            case ws::MessageKind::Binary: return vd_base::utf8::lossy(m->payload);
            case ws::MessageKind::Ping:
            case ws::MessageKind::Pong: continue;
            case ws::MessageKind::Close:
                closed_ = true;
                return std::unexpected(SignalError::closed("closed by peer"));
        }
    }
}

std::expected<std::optional<SignalMessage>, SignalError> SignalConnection::read_message() {
    for (;;) {
        auto text = read_text();
        if (!text) return std::unexpected(text.error());
        if (!*text) return std::nullopt;
        if (filter_) {
            auto verdict = filter_->incoming(**text);
            using K = FilterVerdict::Kind;
            switch (verdict.kind) {
                case K::Pass: break;
                case K::Hold:
                    if (held_.size() >= held_count_limit || held_bytes_ + (*text)->size() > held_bytes_limit) {
                        vd_base::log::warn(kLog, "held queue full ({} texts, {} bytes); refused a text of {} bytes",
                                           held_.size(), held_bytes_, (*text)->size());
                        continue;
                    }
                    held_bytes_ += (*text)->size();
                    held_.push_back(std::move(**text));
                    continue;
                case K::Drop: continue;
                case K::Release:
                    while (!held_.empty()) {
                        released_.push_back(std::move(held_.front()));
                        held_.pop_front();
                    }
                    held_bytes_ = 0;
                    if (auto m = pop_released()) return m;
                    continue;
                case K::Reject:
                    close();
                    return std::unexpected(SignalError::refused(std::move(verdict.text)));
            }
        }
        auto m = SignalMessage::from_json(**text);
        if (m) return std::move(*m);
        vd_base::log::debug(kLog, "ignoring bad signaling message: {}", m.error().text());
    }
}

void SignalConnection::close() {
    if (closed_ || !socket_) return;
    closed_ = true;
    auto& tcp = socket_->stream().tcp();
    (void)tcp.set_nonblocking(false);
    (void)tcp.set_write_timeout(kCloseWriteTimeout);
    (void)socket_->close();
    (void)tcp.shutdown();
}

}  // namespace vd_signal
