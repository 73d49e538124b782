#pragma once
// A TLS client stream (TLS 1.2 or newer, OpenSSL 3) over a TcpStream.
//
// Records go through memory buffers of ours rather than straight to the
// socket, so that the stream behaves like the socket under it in both modes:
// a non-blocking read or write reports WouldBlock and can be repeated, and
// encrypted output that the socket could not take yet stays pending until
// `flush` (or the next write) sends it. A caller that polls the descriptor
// itself (a bridge thread) reads until WouldBlock before polling again, and
// polls for writing while `pending_output` is not zero.

#include "vd_net/error.hpp"
#include "vd_net/tcp.hpp"

#include <cstddef>
#include <expected>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace vd_net {

struct TlsOptions {
    // PEM text of CA certificates trusted in addition to the system's roots.
    std::optional<std::string> extra_root_pem;
};

class TlsStream {
public:
    // Runs the handshake over `tcp` in blocking use, bounded by its read and
    // write time-outs. `server_name` is a host name (sent for SNI and checked
    // against the certificate) or an IP address (checked, no SNI); brackets
    // around an IPv6 address are allowed.
    static std::expected<TlsStream, Error> connect(TcpStream tcp, std::string_view server_name,
                                                   const TlsOptions& options = {});

    TlsStream(TlsStream&&) noexcept;
    TlsStream& operator=(TlsStream&&) noexcept;
    ~TlsStream();

    // Plain bytes read; 0 once the peer has sent its close_notify. A TCP end
    // without close_notify is UnexpectedEof.
    std::expected<std::size_t, Error> read(std::span<std::byte> into);
    // Plain bytes taken (at least one). Their records are sent at once as far
    // as the socket takes them; in non-blocking use the rest stays pending and
    // the write still counts as done. WouldBlock only when too much is pending.
    std::expected<std::size_t, Error> write(std::span<const std::byte> bytes);
    std::expected<void, Error> write_all(std::span<const std::byte> bytes);
    // Sends pending records; WouldBlock (non-blocking) when some remain.
    std::expected<void, Error> flush();
    std::size_t pending_output() const;
    // Decrypted or received bytes waiting inside the stream, which a poll on the descriptor would not show.
    bool buffered_input() const;

    // Queues the close_notify alert (sent by the next flush).
    void close_notify();

    TcpStream& tcp();
    const TcpStream& tcp() const;
    int fd() const { return tcp().fd(); }

    struct State;

private:
    explicit TlsStream(std::unique_ptr<State> state);
    std::unique_ptr<State> state_;
};

}  // namespace vd_net
