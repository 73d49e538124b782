#pragma once
// A byte stream that is either a plain TCP socket or a TLS stream over one,
// for protocols that run over either (WebSocket signalling, TURN over TCP or
// TLS). Socket settings (mode, time-outs, addresses, shut-down) act on the
// TCP socket inside.

#include "vd_net/tcp.hpp"
#include "vd_net/tls.hpp"

#include <variant>

namespace vd_net {

class Stream {
public:
    Stream(TcpStream tcp) : s_(std::move(tcp)) {}  // NOLINT: implicit on purpose
    Stream(TlsStream tls) : s_(std::move(tls)) {}  // NOLINT

    std::expected<std::size_t, Error> read(std::span<std::byte> into);
    std::expected<std::size_t, Error> write(std::span<const std::byte> bytes);
    std::expected<void, Error> write_all(std::span<const std::byte> bytes);
    // Plain TCP has nothing pending; TLS sends its pending records.
    std::expected<void, Error> flush();
    std::size_t pending_output() const;
    bool buffered_input() const;

    bool is_tls() const { return std::holds_alternative<TlsStream>(s_); }
    TlsStream* tls() { return std::get_if<TlsStream>(&s_); }
    TcpStream& tcp();
    const TcpStream& tcp() const;
    int fd() const { return tcp().fd(); }

private:
    std::variant<TcpStream, TlsStream> s_;
};

}  // namespace vd_net
