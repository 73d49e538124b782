#pragma once
// The one error of the network layer. The kind is what callers branch on
// (a non-blocking call that found nothing, a time-out that ran out, a peer
// that went away); the text is for logs and for the error sentences built
// above this layer.

#include <fmt/format.h>

#include <string>

namespace vd_net {

enum class ErrorKind {
    WouldBlock,     // non-blocking use, nothing could be done without waiting
    TimedOut,       // blocking use, the read, write or connect time-out ran out
    UnexpectedEof,  // the peer ended the stream where more was due
    InvalidInput,   // a malformed address, a zero time-out, bad certificate text
    Resolve,        // the name resolver failed
    Tls,            // handshake, certificate or record failure
    Os,             // any other operating-system error (`code` holds errno)
};

struct Error {
    ErrorKind kind = ErrorKind::Os;
    int code = 0;  // errno for operating-system errors, else 0
    std::string text;

    bool would_block() const { return kind == ErrorKind::WouldBlock; }
    bool timed_out() const { return kind == ErrorKind::TimedOut; }

    // From errno; EAGAIN means "would block" on a non-blocking socket and
    // "timed out" on a blocking one with a time-out.
    static Error from_errno(int err, bool nonblocking = false);
    static Error make(ErrorKind kind, std::string text) { return Error{kind, 0, std::move(text)}; }
};

}  // namespace vd_net

template <>
struct fmt::formatter<vd_net::Error> : fmt::formatter<std::string_view> {
    auto format(const vd_net::Error& e, fmt::format_context& ctx) const {
        return fmt::formatter<std::string_view>::format(e.text, ctx);
    }
};
