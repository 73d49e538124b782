#include "vd_signal/ws/client.hpp"
#include "vd_base/random.hpp"

#include "vd_base/base64.hpp"

#include <fmt/format.h>
#include <openssl/sha.h>

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cstring>

namespace vd_signal::ws {
namespace {

constexpr std::string_view kAcceptGuid = "258EAFA5-E914-47DA-95CA-C5AB0DC85B11";
// A response head larger than this is not a WebSocket server talking.
constexpr std::size_t kMaxHead = 64 * 1024;

bool equals_nocase(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
           });
}

bool token_char(char c) {
    return std::isalnum(static_cast<unsigned char>(c)) || std::string_view{"!#$%&'*+-.^_`|~"}.find(c) != std::string_view::npos;
}

std::string_view trim(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
    return s;
}

std::string printable(std::string_view s) {
    std::string out;
    for (char c : s) out += (c >= 0x20 && c < 0x7F) ? c : '?';
    return out;
}

MaskKey random_mask() {
    MaskKey k;
    vd_base::random_bytes(k);
    return k;
}

std::string accept_for(std::string_view key) {
    std::string joined = std::string{key} + std::string{kAcceptGuid};
    unsigned char digest[SHA_DIGEST_LENGTH];
    SHA1(reinterpret_cast<const unsigned char*>(joined.data()), joined.size(), digest);
    return vd_base::base64::encode(std::span<const std::uint8_t>{digest, sizeof digest});
}

HandshakeError interrupted() {
    return HandshakeError{HandshakeError::Kind::Interrupted, "Interrupted handshake (WouldBlock)", std::nullopt};
}

HandshakeError failed(std::string text) { return HandshakeError{HandshakeError::Kind::Failed, std::move(text), std::nullopt}; }

HandshakeError from_stream(const vd_net::Error& e) {
    if (e.kind == vd_net::ErrorKind::WouldBlock || e.kind == vd_net::ErrorKind::TimedOut) return interrupted();
    return failed(fmt::format("IO error: {}", e.text));
}

std::optional<std::string> find_header(const std::vector<std::pair<std::string, std::string>>& headers,
                                       std::string_view name) {
    for (const auto& [n, v] : headers)
        if (equals_nocase(n, name)) return v;
    return std::nullopt;
}

struct Head {
    Response response;
    std::size_t length = 0;  // bytes of the head with its blank line
};

std::expected<Head, HandshakeError> parse_head(std::string_view text) {
    Head h;
    auto end = text.find("\r\n\r\n");
    h.length = end + 4;
    auto lines = text.substr(0, end);
    auto eol = lines.find("\r\n");
    auto status_line = lines.substr(0, eol);
    lines = eol == std::string_view::npos ? std::string_view{} : lines.substr(eol + 2);
    if (!(status_line.starts_with("HTTP/1.1 ") || status_line.starts_with("HTTP/1.0 ")) || status_line.size() < 12)
        return std::unexpected(failed("invalid HTTP response: bad status line"));
    auto code = status_line.substr(9, 3);
    std::uint16_t status = 0;
    auto [p, ec] = std::from_chars(code.data(), code.data() + 3, status);
    if (ec != std::errc{} || p != code.data() + 3 || status < 100 || (status_line.size() > 12 && status_line[12] != ' '))
        return std::unexpected(failed("invalid HTTP response: bad status code"));
    h.response.status = status;
    h.response.reason = printable(status_line.size() > 13 ? status_line.substr(13) : std::string_view{});
    if (status == 101 && !status_line.starts_with("HTTP/1.1 "))
        return std::unexpected(failed("invalid HTTP response: switching protocols needs HTTP/1.1"));
    while (!lines.empty()) {
        eol = lines.find("\r\n");
        auto line = lines.substr(0, eol);
        lines = eol == std::string_view::npos ? std::string_view{} : lines.substr(eol + 2);
        auto colon = line.find(':');
        if (colon == std::string_view::npos || colon == 0) return std::unexpected(failed("invalid HTTP response: bad header line"));
        auto name = line.substr(0, colon);
        if (!std::all_of(name.begin(), name.end(), token_char)) return std::unexpected(failed("invalid HTTP response: bad header name"));
        h.response.headers.emplace_back(std::string{name}, std::string{trim(line.substr(colon + 1))});
    }
    return h;
}

// Reads more of the stream into `buf`; false at its end.
std::expected<bool, vd_net::Error> read_more(vd_net::Stream& stream, std::string& buf, std::size_t chunk) {
    auto at = buf.size();
    buf.resize(at + chunk);
    auto n = stream.read(std::span{reinterpret_cast<std::byte*>(buf.data() + at), chunk});
    buf.resize(at + (n ? *n : 0));
    if (!n) return std::unexpected(n.error());
    return *n > 0;
}

// The body of a refusal, as far as it comes within the time-outs: by its
// length, chunked, or up to the end of the stream.
std::string read_body(vd_net::Stream& stream, std::string data, const Response& r, std::size_t cap) {
    auto more = [&] { return read_more(stream, data, 16 * 1024).value_or(false); };
    if (auto te = find_header(r.headers, "transfer-encoding"); te && equals_nocase(trim(*te), "chunked")) {
        std::string body;
        std::size_t pos = 0;
        for (;;) {
            auto eol = data.find("\r\n", pos);
            while (eol == std::string::npos) {
                if (data.size() - pos > 1024 || !more()) return body;
                eol = data.find("\r\n", pos);
            }
            std::size_t size = 0;
            auto line = std::string_view{data}.substr(pos, eol - pos);
            auto [p, ec] = std::from_chars(line.data(), line.data() + line.size(), size, 16);
            if (ec != std::errc{} || p == line.data()) return body;
            pos = eol + 2;
            if (size == 0 || body.size() + size > cap) return body;
            while (data.size() < pos + size + 2)
                if (!more()) return body;
            body.append(data, pos, size);
            pos += size + 2;
        }
    }
    if (auto cl = find_header(r.headers, "content-length")) {
        std::size_t want = 0;
        auto v = trim(*cl);
        auto [p, ec] = std::from_chars(v.data(), v.data() + v.size(), want);
        if (ec != std::errc{} || p != v.data() + v.size()) want = 0;
        want = std::min(want, cap);
        while (data.size() < want && more()) {
        }
        data.resize(std::min(data.size(), want));
        return data;
    }
    while (data.size() < cap && more()) {
    }
    if (data.size() > cap) data.resize(cap);
    return data;
}

}  // namespace

Error Error::from_io(const vd_net::Error& e) { return Error{Kind::Io, fmt::format("IO error: {}", e.text), e.kind}; }

std::expected<void, std::string> Request::set_header(std::string_view name, std::string_view value) {
    if (name.empty() || !std::all_of(name.begin(), name.end(), token_char)) return std::unexpected("invalid HTTP header name");
    if (!std::all_of(value.begin(), value.end(), [](char c) { return c == '\t' || (c >= 0x20 && c <= 0x7E); }))
        return std::unexpected("failed to parse header value");
    // The first header of that name keeps its place and takes the new value; the others go.
    auto same = [&](const auto& h) { return equals_nocase(h.first, name); };
    auto first = std::find_if(headers_.begin(), headers_.end(), same);
    if (first == headers_.end()) {
        headers_.emplace_back(std::string{name}, std::string{value});
        return {};
    }
    *first = {std::string{name}, std::string{value}};
    headers_.erase(std::remove_if(std::next(first), headers_.end(), same), headers_.end());
    return {};
}

std::optional<std::string> Request::header(std::string_view name) const { return find_header(headers_, name); }

std::expected<Client, HandshakeError> handshake(vd_net::Stream stream, const Request& request, Limits limits) {
    const auto& url = request.url();
    if (url.scheme != "ws" && url.scheme != "wss") return std::unexpected(failed("URL error: URL scheme not supported"));
    if (!url.host) return std::unexpected(failed("URL error: No host name in the URL"));

    std::uint8_t nonce[16];
    vd_base::random_bytes(nonce);
    Request full{url};
    full.set_header("Host", url.authority());
    full.set_header("Connection", "Upgrade");
    full.set_header("Upgrade", "websocket");
    full.set_header("Sec-WebSocket-Version", "13");
    full.set_header("Sec-WebSocket-Key", vd_base::base64::encode(std::span<const std::uint8_t>{nonce, sizeof nonce}));
    for (const auto& [n, v] : request.headers()) full.set_header(n, v);
    auto key = *full.header("Sec-WebSocket-Key");

    std::string text = fmt::format("GET {} HTTP/1.1\r\n", url.target());
    for (const auto& [n, v] : full.headers()) text += fmt::format("{}: {}\r\n", n, v);
    text += "\r\n";
    if (auto w = stream.write_all(vd_net::as_bytes(text)); !w) return std::unexpected(from_stream(w.error()));
    if (auto f = stream.flush(); !f) return std::unexpected(from_stream(f.error()));

    std::string in;
    std::size_t scanned = 0;
    for (;;) {
        auto end = in.find("\r\n\r\n", scanned > 3 ? scanned - 3 : 0);
        if (end != std::string::npos) break;
        scanned = in.size();
        if (in.size() > kMaxHead) return std::unexpected(failed("invalid HTTP response: the head is too long"));
        auto more = read_more(stream, in, 4096);
        if (!more) return std::unexpected(from_stream(more.error()));
        if (!*more) return std::unexpected(failed("Handshake not finished: the server closed the connection"));
    }
    auto head = parse_head(in);
    if (!head) return std::unexpected(head.error());
    auto& r = head->response;
    std::string rest = in.substr(head->length);

    if (r.status != 101) {
        auto body = read_body(stream, std::move(rest), r, limits.max_message);
        r.body = std::move(body);
        HandshakeError e{HandshakeError::Kind::Http, fmt::format("HTTP error: {} {}", r.status, r.reason), std::move(r)};
        if (e.text.back() == ' ') e.text.pop_back();
        return std::unexpected(std::move(e));
    }
    auto upgrade = find_header(r.headers, "upgrade");
    if (!upgrade || !equals_nocase(*upgrade, "websocket"))
        return std::unexpected(failed("Missing, duplicated or incorrect header upgrade"));
    auto connection = find_header(r.headers, "connection");
    bool has_upgrade = false;
    if (connection) {
        std::string_view list = *connection;
        while (!list.empty()) {
            auto comma = list.find(',');
            if (equals_nocase(trim(list.substr(0, comma)), "upgrade")) has_upgrade = true;
            list = comma == std::string_view::npos ? std::string_view{} : list.substr(comma + 1);
        }
    }
    if (!has_upgrade) return std::unexpected(failed("Missing, duplicated or incorrect header connection"));
    auto accept = find_header(r.headers, "sec-websocket-accept");
    if (!accept || *accept != accept_for(key)) return std::unexpected(failed("Key mismatch in \"Sec-WebSocket-Accept\" header"));
    if (find_header(r.headers, "sec-websocket-extensions")) return std::unexpected(failed("Extension negotiation failed: none was offered"));
    if (find_header(r.headers, "sec-websocket-protocol")) return std::unexpected(failed("Subprotocol negotiation failed: none was offered"));

    Client client{std::move(stream), limits};
    if (!rest.empty()) client.reader_.feed(vd_net::as_bytes(rest));
    return client;
}

void Client::queue(Opcode op, std::span<const std::byte> payload) {
    if (out_pos_ == out_.size()) {
        out_.clear();
        out_pos_ = 0;
    }
    encode_frame(out_, op, true, payload, random_mask());
}

std::expected<void, Error> Client::write_out() {
    while (out_pos_ < out_.size()) {
        auto n = stream_.write(std::span{out_}.subspan(out_pos_));
        if (!n) return std::unexpected(Error::from_io(n.error()));
        if (*n == 0) return std::unexpected(Error{Error::Kind::Io, "IO error: Connection reset while sending"});
        out_pos_ += *n;
    }
    out_.clear();
    out_pos_ = 0;
    return {};
}

std::expected<void, Error> Client::flush() {
    if (auto w = write_out(); !w) return w;
    if (auto f = stream_.flush(); !f) return std::unexpected(Error::from_io(f.error()));
    return {};
}

std::expected<void, Error> Client::send(MessageKind kind, std::string_view payload) {
    if (state_ != State::Active) return std::unexpected(Error{Error::Kind::AlreadyClosed, "Trying to work with closed connection"});
    Opcode op = Opcode::Text;
    switch (kind) {
        case MessageKind::Text: op = Opcode::Text; break;
        case MessageKind::Binary: op = Opcode::Binary; break;
        case MessageKind::Ping: op = Opcode::Ping; break;
        case MessageKind::Pong: op = Opcode::Pong; break;
        case MessageKind::Close: return close();
    }
    if ((op == Opcode::Ping || op == Opcode::Pong) && payload.size() > 125)
        return std::unexpected(Error{Error::Kind::Protocol, "WebSocket protocol error: Control frame too big (payload must be 125 bytes or less)"});
    queue(op, vd_net::as_bytes(payload));
    if (out_.size() - out_pos_ >= limits_.write_buffer) {
        // The message is queued either way; a would-block only delays it to the next flush.
        if (auto w = write_out(); !w && !w.error().would_block()) return w;
    }
    return {};
}

std::expected<void, Error> Client::close() {
    if (state_ == State::Active) {
        queue(Opcode::Close, {});
        state_ = State::CloseSent;
    }
    return flush();
}

std::expected<Message, Error> Client::read() {
    using K = Error::Kind;
    if (state_ == State::Terminated) return std::unexpected(Error{K::AlreadyClosed, "Trying to work with closed connection"});
    // Answers queued earlier (a Pong, a Close reply) go out before waiting for more.
    if (out_pos_ < out_.size() || stream_.pending_output() > 0) {
        if (auto f = flush(); !f && !f.error().would_block() && !f.error().timed_out()) return std::unexpected(f.error());
    }
    for (;;) {
        auto next = reader_.next();
        if (!next) {
            state_ = State::Terminated;
            auto& e = next.error();
            switch (e.kind) {
                case FrameError::Kind::Protocol: return std::unexpected(Error{K::Protocol, "WebSocket protocol error: " + e.text});
                case FrameError::Kind::Capacity: return std::unexpected(Error{K::Capacity, "Space limit exceeded: " + e.text});
                case FrameError::Kind::Utf8: return std::unexpected(Error{K::Utf8, e.text});
            }
        }
        if (auto& m = *next) {
            if (m->kind == MessageKind::Ping && state_ == State::Active) {
                // Only the latest Pong matters (RFC 6455 5.5.3), but one per Ping is simplest and small.
                queue(Opcode::Pong, vd_net::as_bytes(m->payload));
                if (auto f = flush(); !f && !f.error().would_block() && !f.error().timed_out()) return std::unexpected(f.error());
            } else if (m->kind == MessageKind::Close) {
                if (state_ == State::Active) {
                    std::string echo;
                    if (m->close) echo = {static_cast<char>(m->close->code >> 8), static_cast<char>(m->close->code & 0xFF)};
                    queue(Opcode::Close, vd_net::as_bytes(echo));
                    (void)flush();  // the reply is a courtesy; the connection is over either way
                }
                state_ = State::Terminated;
            }
            return std::move(*m);
        }
        auto room = reader_.prepare(limits_.read_buffer);
        auto n = stream_.read(room);
        if (!n) {
            auto e = Error::from_io(n.error());
            if (!e.would_block() && !e.timed_out()) state_ = State::Terminated;
            return std::unexpected(e);
        }
        reader_.commit(*n);
        if (*n == 0) {
            bool clean = state_ == State::CloseSent;
            state_ = State::Terminated;
            if (clean) return std::unexpected(Error{K::ConnectionClosed, "Connection closed normally"});
            return std::unexpected(Error{K::Protocol, "WebSocket protocol error: Connection reset without closing handshake"});
        }
    }
}

}  // namespace vd_signal::ws
