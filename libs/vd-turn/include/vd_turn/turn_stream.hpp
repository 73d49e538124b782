#pragma once
// TURN over TCP or TLS, for networks that let only outbound streams through.
// The bridge is a UDP socket on the session's own address, connected to the
// session's media socket, and a "vd-turn" thread that moves each datagram it
// gets there onto the stream and each TURN frame read from the stream back as
// one datagram. The TURN client and the session therefore treat a stream
// relay as a UDP relay whose address is the bridge socket's; the stream
// framing lives here alone.

#include "vd_net/socket_address.hpp"

#include "vd_base/time.hpp"
#include "vd_net/error.hpp"

#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <thread>

namespace vd_turn {

class TurnStream {
public:
    // Sets up the bridge socket and starts the thread, which connects to the
    // relay by itself (by `deadline`) and so may still fail later: a relay that
    // cannot be reached just never answers. With a TLS server name the stream
    // is TLS, verified against the system's roots and `tls_ca` (PEM) if given.
    static std::expected<TurnStream, vd_net::Error> connect(const vd_net::SocketAddress& media, const vd_net::SocketAddress& relay,
                                                            std::optional<std::string> tls_server_name,
                                                            std::optional<std::string> tls_ca,
                                                            vd_base::Instant deadline);

    TurnStream(TurnStream&&) noexcept = default;
    TurnStream& operator=(TurnStream&& other) noexcept;
    TurnStream(const TurnStream&) = delete;
    TurnStream& operator=(const TurnStream&) = delete;
    // Stops the thread and joins it; it closes the stream and the bridge socket itself.
    ~TurnStream();

    // Where the TURN client sends: the bridge socket.
    const vd_net::SocketAddress& bridge_address() const { return bridge_; }
    const vd_net::SocketAddress& server_address() const { return server_; }
    bool is_tls() const { return tls_; }

    void stop();
    // False once the thread has ended (stopped, failed, or the relay closed the stream).
    bool running() const;

    struct Shared;

private:
    TurnStream(vd_net::SocketAddress bridge, vd_net::SocketAddress server, bool tls, std::shared_ptr<Shared> shared,
               std::thread thread)
        : bridge_(bridge), server_(server), tls_(tls), shared_(std::move(shared)), thread_(std::move(thread)) {}

    void end();

    vd_net::SocketAddress bridge_;
    vd_net::SocketAddress server_;
    bool tls_ = false;
    std::shared_ptr<Shared> shared_;
    std::thread thread_;
};

}  // namespace vd_turn
