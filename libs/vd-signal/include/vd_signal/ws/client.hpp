#pragma once
// The WebSocket client (RFC 6455) over a plain or TLS stream. Each call
// works in the stream's current mode: blocking (bounded by the socket's
// time-outs) or non-blocking, where a call that would wait gives an Io error
// of kind WouldBlock and the next call resumes where it stopped: a half-read
// frame stays in the reader, a half-written one in the output buffer.

#include "vd_signal/ws/frame.hpp"
#include "vd_signal/ws/url.hpp"

#include "vd_net/stream.hpp"

#include <expected>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace vd_signal::ws {

struct Error {
    enum class Kind {
        ConnectionClosed,  // the closing handshake is over
        AlreadyClosed,     // used after the connection was closed
        Io,                // the stream's error, in `io`
        Protocol,          // the peer broke RFC 6455
        Capacity,          // a frame or message over the limit
        Utf8,              // text that is not UTF-8
    };
    Kind kind;
    std::string text;
    vd_net::ErrorKind io = vd_net::ErrorKind::Os;

    bool would_block() const { return kind == Kind::Io && io == vd_net::ErrorKind::WouldBlock; }
    bool timed_out() const { return kind == Kind::Io && io == vd_net::ErrorKind::TimedOut; }
    bool closed() const { return kind == Kind::ConnectionClosed || kind == Kind::AlreadyClosed; }

    static Error from_io(const vd_net::Error& e);
};

// An HTTP header list with the replace-by-name rule of the opening request.
class Request {
public:
    explicit Request(Url url) : url_(std::move(url)) {}
    const Url& url() const { return url_; }

    // Checks the name (an HTTP token) and the value (tab and 0x20-0x7E only),
    // then replaces every header of that name (any case) with this one.
    std::expected<void, std::string> set_header(std::string_view name, std::string_view value);
    const std::vector<std::pair<std::string, std::string>>& headers() const { return headers_; }
    std::optional<std::string> header(std::string_view name) const;

private:
    Url url_;
    std::vector<std::pair<std::string, std::string>> headers_;
};

struct Response {
    std::uint16_t status = 0;
    std::string reason;
    std::vector<std::pair<std::string, std::string>> headers;
    std::optional<std::string> body;
};

struct HandshakeError {
    enum class Kind {
        Interrupted,  // could not finish without waiting (non-blocking use, or a time-out ran out)
        Http,         // the server answered with a status other than 101; see `response`
        Failed,       // anything else
    };
    Kind kind;
    std::string text;
    std::optional<Response> response;
};

class Client;

// The opening handshake over `stream` (in its current mode). The request
// gets the Host and upgrade headers here, unless `request` already sets them.
std::expected<Client, HandshakeError> handshake(vd_net::Stream stream, const Request& request, Limits limits = {});

class Client {
public:
    Client(Client&&) noexcept = default;
    Client& operator=(Client&&) noexcept = default;

    // The next message. A Ping is answered (the Pong is queued and written
    // as far as the stream takes it) and then returned; a peer's Close is
    // answered and returned, and every later call is AlreadyClosed.
    std::expected<Message, Error> read();

    // Queues one message as a single masked frame; output is written once
    // the queue reaches the write buffer's size, and all of it by `flush`.
    std::expected<void, Error> send(MessageKind kind, std::string_view payload);
    std::expected<void, Error> flush();
    // Queues a Close without status code (once) and flushes; the peer's answer is not awaited.
    std::expected<void, Error> close();

    std::size_t pending_output() const { return out_.size() - out_pos_ + stream_.pending_output(); }
    vd_net::Stream& stream() { return stream_; }
    const vd_net::Stream& stream() const { return stream_; }

private:
    friend std::expected<Client, HandshakeError> handshake(vd_net::Stream, const Request&, Limits);
    Client(vd_net::Stream stream, Limits limits) : stream_(std::move(stream)), limits_(limits), reader_(limits) {}

    enum class State { Active, CloseSent, Terminated };

    void queue(Opcode op, std::span<const std::byte> payload);
    std::expected<void, Error> write_out();

    vd_net::Stream stream_;
    Limits limits_;
    Reader reader_;
    std::vector<std::byte> out_;
    std::size_t out_pos_ = 0;
    State state_ = State::Active;
};

}  // namespace vd_signal::ws
