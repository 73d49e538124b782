#pragma once
// The signalling connection with a host: one WebSocket carrying
// `SignalMessage` records, reached directly ("ws://{address}/ws") or through
// the registered cloud connector for "vdcloud:" addresses. It belongs to one
// thread at a time and is moved, not shared; dropping it closes it.

#include "vd_signal/error.hpp"
#include "vd_signal/filter.hpp"
#include "vd_signal/ice.hpp"
#include "vd_signal/ws/client.hpp"

#include "vd_net/address.hpp"
#include "vd_proto/signal.hpp"

#include <chrono>
#include <deque>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vd_signal {

using vd_proto::signal::SignalMessage;
using Duration = std::chrono::nanoseconds;

// How long one send may block on a stalled host before the connection is closed as broken.
inline constexpr Duration write_timeout = std::chrono::seconds{5};

// What the connection keeps back for its filter at most: the guard holds the
// host's messages only until one signature checks out, so more than this is a
// host (or relay) that floods it.
inline constexpr std::size_t held_count_limit = 256;
inline constexpr std::size_t held_bytes_limit = 4 * 1024 * 1024;

class SignalConnection {
public:
    // Takes a WebSocket that has finished its handshake: reads both addresses,
    // then switches to non-blocking use. The WebSocket is dropped on failure.
    static std::expected<SignalConnection, SignalError> create(ws::Client socket);

    SignalConnection(SignalConnection&&) noexcept;
    SignalConnection& operator=(SignalConnection&&) noexcept;
    ~SignalConnection();

    // Blocking, for at most `write_timeout` per write; the filter's extra texts
    // follow the message as their own messages. A write that fails or times
    // out closes the connection (`Closed`).
    std::expected<void, SignalError> send(const SignalMessage& message);
    // Never waits; nothing when no whole message is there.
    std::expected<std::optional<SignalMessage>, SignalError> try_recv();
    // Waits at most about `timeout` for data (at least 1 ms); nothing when the wait ran out.
    std::expected<std::optional<SignalMessage>, SignalError> recv_timeout(Duration timeout);
    // Sends a Close without status code (once) and shuts the socket down; the peer's answer is not awaited.
    void close();
    void shutdown() { close(); }

    // The connection owns the filter from now on; an earlier one is destroyed.
    void set_filter(std::unique_ptr<SignalFilter> filter);
    // A connection that came through the cloud connector carries its guard.
    bool has_filter() const { return filter_ != nullptr; }
    void set_ice_servers(std::vector<IceServer> servers, bool relay_only);

    const std::vector<IceServer>& ice_servers() const { return ice_servers_; }
    bool relay_only() const { return relay_only_; }
    const vd_net::SocketAddress& peer_addr() const { return peer_addr_; }
    const vd_net::SocketAddress& local_addr() const { return local_addr_; }
    bool closed() const { return closed_; }

private:
    explicit SignalConnection(std::unique_ptr<ws::Client> socket) : socket_(std::move(socket)) {}

    std::optional<SignalMessage> pop_released();
    std::expected<std::optional<std::string>, SignalError> read_text();
    std::expected<std::optional<SignalMessage>, SignalError> read_message();
    SignalError io_error(const ws::Error& e);

    std::unique_ptr<ws::Client> socket_;
    std::vector<IceServer> ice_servers_;
    bool relay_only_ = false;
    std::deque<std::string> held_;
    std::size_t held_bytes_ = 0;
    std::deque<std::string> released_;
    vd_net::SocketAddress peer_addr_;
    vd_net::SocketAddress local_addr_;
    std::unique_ptr<SignalFilter> filter_;
    bool closed_ = false;
};

// `address`: a host and port as the user gave them ("192.0.2.7:7400",
// "[fd7a::1]:7400", "mac.tailnet.ts.net:7400"), or "vdcloud:" and a device id.
// `query` is appended to the URL when not empty ("display=1"). `timeout`
// bounds each connect attempt and each read and write of the handshake.
std::expected<SignalConnection, SignalError> connect(std::string_view address, std::string_view query, Duration timeout);

}  // namespace vd_signal
