#pragma once
// The network side of one session: the one UDP socket that carries every
// WebRTC datagram, the local address choice, candidate gathering (host,
// server-reflexive and at most one TURN relay), the wait that feeds datagrams
// and timeouts to the stack, sending (direct or through the relay), the path
// label and the sentence for a session whose connection never came up.
// Everything here runs on the session thread, except the waker.

#include "vd_base/time.hpp"
#include "vd_session/net/relay_target.hpp"
#include "vd_session/net/stack.hpp"
#include "vd_session/net/waker.hpp"
#include "vd_turn/client.hpp"
#include "vd_turn/turn_stream.hpp"

#include <array>
#include <cstdint>
#include <expected>
#include <optional>
#include <set>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

namespace vd_session::net {

// The media socket, owned by the session network.
class UdpSocket {
public:
    UdpSocket() = default;
    explicit UdpSocket(int fd) : fd_(fd) {}
    UdpSocket(UdpSocket&& o) noexcept : fd_(std::exchange(o.fd_, -1)) {}
    UdpSocket& operator=(UdpSocket&& o) noexcept;
    ~UdpSocket();
    int fd() const { return fd_; }
    int release() { return std::exchange(fd_, -1); }

private:
    int fd_ = -1;
};

// The time gathering runs on. A session gives the steady clock; a test gives
// a manual one, so that relays that never answer use up their seconds in no
// real time, and the same way on every run.
class NetClock {
public:
    virtual ~NetClock() = default;
    virtual vd_base::Instant now() const = 0;
    // How long a receive may really block for a wait of `wait` on this clock.
    virtual vd_base::Duration real_wait(vd_base::Duration wait) const { return wait; }
    // A receive that could have waited `wait` found nothing; a manual clock moves on by it.
    virtual void passed(vd_base::Duration) {}
};

NetClock& steady_clock();

// Why a wait ended badly: the socket (the session ends as lost) or the stack
// (the session ends as failed).
struct WaitError {
    enum class Kind { Socket, Stack };
    Kind kind;
    std::string text;
};

class SessionNet {
public:
    static std::expected<SessionNet, std::error_code> open(const vd_net::IpAddress& ip, const NetWaker& waker);

    SessionNet(SessionNet&&) noexcept;
    SessionNet& operator=(SessionNet&&) noexcept;
    // Releases the relay allocation, then closes the socket and stops a stream bridge.
    ~SessionNet();

    const vd_net::SocketAddress& local_address() const { return local_; }
    const vd_net::SocketAddress& waker_address() const { return waker_; }
    vd_base::Instant last_receive() const { return last_receive_; }
    std::uint64_t direct_count() const { return direct_count_; }
    std::uint64_t relayed_count() const { return relayed_count_; }
    const std::optional<std::string>& relay_error() const { return relay_error_; }
    const vd_turn::client::TurnClient* relay_client() const { return relay_ ? &*relay_ : nullptr; }
    const vd_turn::TurnStream* relay_stream() const { return stream_ ? &*stream_ : nullptr; }

    void set_selected_pair(std::optional<std::pair<vd_net::SocketAddress, vd_net::SocketAddress>> pair) { selected_ = std::move(pair); }
    void add_remote_relay(const vd_net::SocketAddress& address) { remote_relays_.insert(address); }

private:
    SessionNet() = default;
    friend std::expected<std::vector<LocalCandidate>, std::string> gather(SessionNet&, Stack&,
                                                                          const std::vector<IceServer>&, bool,
                                                                          vd_base::Duration, NetClock&);
    friend std::expected<void, WaitError> wait_input(SessionNet&, Stack&, vd_base::Instant, vd_base::Duration);
    friend void send_datagram(SessionNet&, const Transmit&);
    friend void release_relay(SessionNet&);
    friend std::optional<std::pair<bool, std::string>> path_label(const SessionNet&);
    friend std::string no_path_message(const SessionNet&);

    void flush_relay();
    std::optional<std::string> try_relay(Stack& stack, const RelayTarget& target, vd_base::Instant deadline,
                                         bool relay_only, NetClock& clock, std::vector<LocalCandidate>& out,
                                         bool& done);

    std::array<std::uint8_t, 2000> buffer_{};
    std::optional<vd_turn::client::TurnClient> relay_;
    std::optional<std::string> relay_error_;
    vd_base::Instant last_receive_{};
    vd_net::SocketAddress local_;
    vd_net::SocketAddress waker_;
    std::optional<vd_turn::TurnStream> stream_;
    std::optional<std::pair<vd_net::SocketAddress, vd_net::SocketAddress>> selected_;
    UdpSocket media_;
    std::set<vd_net::SocketAddress> remote_relays_;
    std::uint64_t direct_count_ = 0;
    std::uint64_t relayed_count_ = 0;
};

// `preferred` unless it is loopback or unspecified, else `fallback`, else the
// route source towards 1.1.1.1, else `preferred`.
vd_net::IpAddress local_ip(const vd_net::IpAddress& preferred, const std::optional<vd_net::IpAddress>& fallback);
// The local address the system would send from towards `destination`; sends nothing.
std::expected<vd_net::IpAddress, std::error_code> route_source(const vd_net::IpAddress& destination);

// The local candidates in the order gathered, or an error text; `timeout` and
// the relays' shares of it count on `clock`. The relay kept runs its later
// timers on the steady clock, so a manual clock serves tests of gathering alone.
std::expected<std::vector<LocalCandidate>, std::string> gather(SessionNet& net, Stack& stack,
                                                               const std::vector<IceServer>& servers,
                                                               bool relay_only, vd_base::Duration timeout,
                                                               NetClock& clock = steady_clock());

// Waits at most until `deadline` (the stack's next timer), and never longer
// than `max_wait` (at least 1 ms), for a datagram, then feeds it to the stack.
// The stack gets its timeout input whenever `deadline` has passed by the
// time the wait ends, so a steady stream of datagrams cannot starve its timers.
std::expected<void, WaitError> wait_input(SessionNet& net, Stack& stack, vd_base::Instant deadline,
                                          vd_base::Duration max_wait);

// Directly from the media socket, or through the relay when the datagram
// leaves from the relayed address. Errors are logged, never returned.
void send_datagram(SessionNet& net, const Transmit& transmit);

void release_relay(SessionNet& net);

// (direct, label) of the candidate pair in use; nothing before one is known.
std::optional<std::pair<bool, std::string>> path_label(const SessionNet& net);
std::string no_path_message(const SessionNet& net);

}  // namespace vd_session::net
