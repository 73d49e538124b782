#pragma once
// A TURN client (RFC 5766, long-term credentials) for one relay server. It
// allocates a UDP relay, keeps the allocation, its permissions and channels
// fresh, and relays the session's datagrams to peers. It does no I/O and never
// reads the clock: the caller hands it the server's datagrams and the current
// instant, asks for its next timer and sends what it queues to the server
// address (the relay itself, or a stream bridge's socket).

#include "vd_net/socket_address.hpp"
#include "vd_stun/stun.hpp"

#include "vd_base/time.hpp"

#include <cstdint>
#include <deque>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <variant>
#include <vector>

namespace vd_turn::client {

using vd_base::Duration;
using vd_base::Instant;

enum class State { Allocating, Allocated, Failed };

// What a peer sent through the relay; the payload borrows the datagram given
// to `handle_input`.
struct Relayed {
    vd_net::SocketAddress peer;
    std::span<const std::uint8_t> payload;
};

// Consecutive 438 (stale nonce) answers to one request that are followed by a
// new try. A relay that keeps calling every nonce stale would otherwise keep
// the client asking for ever; past this the answer counts as a refusal.
inline constexpr int max_stale_nonce_retries = 3;

class TurnClient {
public:
    TurnClient(vd_net::SocketAddress server, std::string username, std::string credential, Instant now);

    std::optional<std::vector<std::uint8_t>> poll_transmit();
    std::optional<Instant> next_timeout() const;
    void handle_timeout(Instant now);
    std::optional<Relayed> handle_input(std::span<const std::uint8_t> datagram, Instant now);
    void send_to(const vd_net::SocketAddress& peer, std::span<const std::uint8_t> payload, Instant now);
    void release(Instant now);

    const vd_net::SocketAddress& server_address() const { return server_; }
    State state() const { return state_; }
    bool is_allocating() const { return state_ == State::Allocating; }
    bool is_allocated() const { return state_ == State::Allocated; }
    // The failure text, reported by the caller for this relay; empty unless failed.
    const std::string& failure() const { return failure_; }
    const std::optional<vd_net::SocketAddress>& relayed_address() const { return relayed_; }
    const std::optional<vd_net::SocketAddress>& mapped_address() const { return mapped_; }
    std::uint64_t bytes_sent() const { return bytes_sent_; }
    std::uint64_t bytes_received() const { return bytes_received_; }

private:
    struct Allocate {};
    struct Refresh {
        std::uint32_t lifetime = 0;
    };
    struct CreatePermission {
        vd_net::IpAddress peer;
    };
    struct ChannelBind {
        vd_net::SocketAddress peer;
        std::uint16_t number = 0;
    };
    using RequestKind = std::variant<Allocate, Refresh, CreatePermission, ChannelBind>;

    struct Transaction {
        std::vector<std::uint8_t> bytes;
        RequestKind kind;
        Instant sent;
        Duration timeout;
        int sends = 1;
        int stale_retries = 0;  // 438 answers that led to this request
    };

    struct Permission {
        std::optional<Instant> refresh;  // present once established
        bool pending = false;
    };

    struct Channel {
        std::optional<Instant> refresh;
        bool pending = false;
        std::uint16_t number = 0;
    };

    void send_request(const RequestKind& kind, Instant now, int stale_retries = 0);
    void give_up(const Transaction& t);
    void on_success(const Transaction& t, const vd_stun::StunMessage& m, Instant now);
    void on_error(const Transaction& t, const vd_stun::StunMessage& m, Instant now);
    void fail(std::string text);
    std::optional<Relayed> channel_data(std::span<const std::uint8_t> datagram);

    vd_net::SocketAddress server_;
    std::string username_;
    std::string credential_;
    std::optional<std::string> realm_;
    std::optional<std::string> nonce_;
    std::optional<vd_stun::Key> key_;
    State state_ = State::Allocating;
    std::string failure_;
    std::optional<Instant> refresh_;
    std::optional<vd_net::SocketAddress> relayed_;
    std::optional<vd_net::SocketAddress> mapped_;
    std::deque<std::vector<std::uint8_t>> outgoing_;
    std::map<vd_stun::TransactionId, Transaction> transactions_;
    std::map<vd_net::IpAddress, Permission> permissions_;
    std::map<vd_net::SocketAddress, Channel> channels_;
    std::map<std::uint16_t, vd_net::SocketAddress> channel_peers_;
    std::uint16_t next_channel_ = 0x4000;
    std::uint64_t bytes_sent_ = 0;
    std::uint64_t bytes_received_ = 0;
};

}  // namespace vd_turn::client
