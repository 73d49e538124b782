#pragma once
// What the session network needs of the WebRTC stack: take local candidates,
// recognise its own datagrams, and take datagrams and timeouts with the
// instant they happened. The stack's peer satisfies it through a thin
// adapter; tests put a fake behind it.

#include "vd_base/time.hpp"
#include "vd_net/socket_address.hpp"

#include <cstdint>
#include <expected>
#include <span>
#include <string>

namespace vd_session::net {

// One UDP datagram that reached the session: from the media socket directly
// (destination the socket's own address) or through the relay (destination
// the relayed address).
struct Datagram {
    vd_net::SocketAddress source;
    vd_net::SocketAddress destination;
    std::span<const std::uint8_t> contents;
};

// One datagram the stack wants sent; its source says which local candidate it
// leaves from, and so whether it goes through the relay.
struct Transmit {
    vd_net::SocketAddress source;
    vd_net::SocketAddress destination;
    std::span<const std::uint8_t> contents;
};

// A gathered local candidate; every kind is UDP.
struct LocalCandidate {
    enum class Kind { Host, ServerReflexive, Relayed };
    Kind kind = Kind::Host;
    vd_net::SocketAddress address;
    vd_net::SocketAddress base;  // the media socket's address the candidate stands for

    friend bool operator==(const LocalCandidate&, const LocalCandidate&) = default;
};

class Stack {
public:
    virtual ~Stack() = default;
    virtual std::expected<void, std::string> add_local_candidate(const LocalCandidate& candidate) = 0;
    // STUN, DTLS, RTP or RTCP.
    virtual bool accepts(const Datagram& datagram) const = 0;
    virtual std::expected<void, std::string> handle_input(vd_base::Instant now, const Datagram& datagram) = 0;
    virtual std::expected<void, std::string> handle_timeout(vd_base::Instant now) = 0;
};

}  // namespace vd_session::net
