#include "vd_session/net.hpp"

#include "udp.hpp"

#include "vd_base/log.hpp"
#include "vd_net/address.hpp"

#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>

namespace vd_session::net {
namespace {

using vd_base::Clock;
using vd_base::Duration;
using vd_base::Instant;
using namespace std::chrono_literals;

constexpr const char* target = "vd_session::net";

// A relay that another target follows gets no more than this, so one dead
// relay leaves the rest of the gathering time to the next.
constexpr Duration relay_share = 950ms;

std::chrono::nanoseconds clamp_wait(Duration left, Duration low, Duration high) {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::clamp(left, low, high));
}

// The first address of the media socket's family that the target resolves to.
std::optional<vd_net::SocketAddress> resolve(const std::string& target_text, bool v4) {
    auto found = vd_net::resolve(target_text);
    if (!found) return std::nullopt;
    auto it = std::find_if(found->begin(), found->end(), [&](const auto& a) { return a.is_ipv4() == v4; });
    if (it == found->end()) return std::nullopt;
    return *it;
}

}  // namespace

SessionNet::SessionNet(SessionNet&&) noexcept = default;
SessionNet& SessionNet::operator=(SessionNet&&) noexcept = default;

SessionNet::~SessionNet() {
    if (media_.fd() < 0) return;  // moved from
    release_relay(*this);
    media_ = UdpSocket{};
    relay_.reset();
    stream_.reset();
}

std::expected<SessionNet, std::error_code> SessionNet::open(const vd_net::IpAddress& ip, const NetWaker& waker) {
    auto media = udp::bind(vd_net::SocketAddress{ip, 0});
    if (!media) return std::unexpected(media.error());
    auto local = udp::local_address(media->fd());
    if (!local) return std::unexpected(local.error());
    auto waker_socket = udp::bind(vd_net::SocketAddress{ip, 0});
    if (!waker_socket) return std::unexpected(waker_socket.error());
    auto waker_address = udp::local_address(waker_socket->fd());
    if (!waker_address) return std::unexpected(waker_address.error());

    waker.install(waker_socket->release(), *local);

    SessionNet net;
    net.media_ = std::move(*media);
    net.local_ = *local;
    net.waker_ = *waker_address;
    net.last_receive_ = Clock::now();
    return net;
}

vd_net::IpAddress local_ip(const vd_net::IpAddress& preferred, const std::optional<vd_net::IpAddress>& fallback) {
    const auto b = preferred.bytes();
    const bool unspecified = std::all_of(b.begin(), b.end(), [](auto x) { return x == 0; });
    const bool loopback = preferred.is_v4() ? b[0] == 127 : (std::all_of(b.begin(), b.end() - 1, [](auto x) { return x == 0; }) && b[15] == 1);
    if (!unspecified && !loopback) return preferred;
    if (fallback) return *fallback;
    if (auto r = route_source(vd_net::IpAddress::v4(1, 1, 1, 1))) return *r;
    return preferred;
}

std::expected<vd_net::IpAddress, std::error_code> route_source(const vd_net::IpAddress& destination) {
    const vd_net::IpAddress any = destination.is_v4() ? vd_net::IpAddress{} : vd_net::IpAddress::v6({});
    auto s = udp::bind(vd_net::SocketAddress{any, 0});
    if (!s) return std::unexpected(s.error());
    sockaddr_storage sa{};
    const socklen_t len = vd_net::SocketAddress{destination, 9}.to_sockaddr(sa);
    if (::connect(s->fd(), reinterpret_cast<sockaddr*>(&sa), len) != 0)
        return std::unexpected(std::error_code{errno, std::system_category()});
    auto local = udp::local_address(s->fd());
    if (!local) return std::unexpected(local.error());
    return local->ip();
}

void SessionNet::flush_relay() {
    if (!relay_) return;
    while (auto bytes = relay_->poll_transmit()) {
        if (auto err = udp::send_to(media_.fd(), *bytes, relay_->server_address());
            err && *err != std::errc::operation_would_block && *err != std::errc::resource_unavailable_try_again)
            vd_base::log::debug(target, "send to relay {}: {}", relay_->server_address(), err->message());
    }
}

// One relay target: gives the error to record, or nothing when the relay was
// allocated and its candidates added (`done`) or gathering must fail (also `done`).
std::optional<std::string> SessionNet::try_relay(Stack& stack, const RelayTarget& t, Instant deadline, bool relay_only,
                                                 NetClock& clock, std::vector<LocalCandidate>& out, bool& done) {
    auto server_address = resolve(t.target, local_.ip().is_v4());
    if (!server_address) return fmt::format("cannot resolve {}", t.target);

    std::optional<vd_turn::TurnStream> stream;
    vd_net::SocketAddress turn_server = *server_address;
    if (t.transport != RelayTransport::Udp) {
        std::optional<std::string> tls_name;
        if (t.transport == RelayTransport::Tls)
            tls_name = vd_net::split_host_port(t.target).value_or(vd_net::HostPort{}).host;
        // The bridge thread connects on the steady clock.
        const auto stream_deadline = Clock::now() + (deadline - clock.now());
        auto started = vd_turn::TurnStream::connect(local_, *server_address, tls_name, t.server->tls_ca, stream_deadline);
        if (!started) return fmt::format("{} {}: {}", t.transport, *server_address, started.error().text);
        stream.emplace(std::move(*started));
        turn_server = stream->bridge_address();
    }

    vd_turn::client::TurnClient client{turn_server, t.server->username, t.server->credential, clock.now()};
    while (client.is_allocating()) {
        const auto now = clock.now();
        if (now >= deadline) break;
        while (auto bytes = client.poll_transmit()) (void)udp::send_to(media_.fd(), *bytes, turn_server);
        const auto wake_at = std::min(deadline, client.next_timeout().value_or(deadline));
        const Duration wait = std::max<Duration>(wake_at - now, 1ms);
        const auto got = udp::receive(media_.fd(), buffer_, clamp_wait(clock.real_wait(wait), 0ms, Duration::max()));
        if (got.kind == udp::Received::Kind::Datagram) {
            if (got.from == turn_server) (void)client.handle_input({buffer_.data(), got.size}, clock.now());
            continue;
        }
        if (got.kind == udp::Received::Kind::Nothing) clock.passed(wait);
        client.handle_timeout(clock.now());
    }

    if (!client.is_allocated() || !client.relayed_address()) {
        const std::string why = client.state() == vd_turn::client::State::Failed ? client.failure() : "no response";
        return fmt::format("{} {}: {}", t.transport, *server_address, why);
    }

    if (t.transport == RelayTransport::Udp && !relay_only && client.mapped_address() &&
        *client.mapped_address() != local_) {
        LocalCandidate srflx{LocalCandidate::Kind::ServerReflexive, *client.mapped_address(), local_};
        if (stack.add_local_candidate(srflx)) out.push_back(srflx);
    }
    LocalCandidate relayed{LocalCandidate::Kind::Relayed, *client.relayed_address(), local_};
    done = true;
    if (auto added = stack.add_local_candidate(relayed); !added) return fmt::format("relay candidate: {}", added.error());
    out.push_back(relayed);
    relay_ = std::move(client);
    stream_ = std::move(stream);
    return std::nullopt;
}

NetClock& steady_clock() {
    struct Steady final : NetClock {
        Instant now() const override { return Clock::now(); }
    };
    static Steady clock;
    return clock;
}

std::expected<std::vector<LocalCandidate>, std::string> gather(SessionNet& net, Stack& stack,
                                                               const std::vector<IceServer>& servers,
                                                               bool relay_only, Duration timeout, NetClock& clock) {
    std::vector<LocalCandidate> out;
    if (!relay_only) {
        LocalCandidate host{LocalCandidate::Kind::Host, net.local_, net.local_};
        if (auto added = stack.add_local_candidate(host); !added)
            return std::unexpected(fmt::format("candidate: {}", added.error()));
        out.push_back(host);
    }

    const auto overall = clock.now() + timeout;
    const auto targets = relay_targets(servers);
    std::vector<std::string> errors;
    for (std::size_t i = 0; i < targets.size(); ++i) {
        auto deadline = overall;
        if (i + 1 < targets.size()) deadline = std::min(overall, clock.now() + relay_share);
        bool done = false;
        auto error = net.try_relay(stack, targets[i], deadline, relay_only, clock, out, done);
        if (done) {
            if (error) return std::unexpected(*error);
            return out;
        }
        errors.push_back(std::move(*error));
    }

    if (servers.empty() && !relay_only) return out;
    std::string joined;
    for (const auto& e : errors) joined += (joined.empty() ? "" : ", ") + e;
    const auto text = fmt::format("Vorn Cloud relay unavailable ({}). Check outbound UDP 3478 or TLS 443.",
                                  joined.empty() ? std::string{"no compatible relay"} : joined);
    if (relay_only) return std::unexpected(text);
    vd_base::log::warn(target, "{} Trying peer-to-peer only.", text);
    net.relay_error_ = text;
    return out;
}

std::expected<void, WaitError> wait_input(SessionNet& net, Stack& stack, Instant deadline, Duration max_wait) {
    auto now = Clock::now();
    auto wake_at = deadline;
    if (net.relay_) {
        if (auto t = net.relay_->next_timeout(); t && *t <= now) {
            net.relay_->handle_timeout(now);
            net.flush_relay();
        }
        if (auto t = net.relay_->next_timeout()) wake_at = std::min(wake_at, *t);
    }

    const auto wait = wake_at <= now ? std::chrono::nanoseconds{0} : clamp_wait(wake_at - now, 1ms, std::max(max_wait, Duration{1ms}));
    const auto got = udp::receive(net.media_.fd(), net.buffer_, wait);
    now = Clock::now();

    std::expected<void, std::string> fed;
    switch (got.kind) {
        case udp::Received::Kind::Error:
            return std::unexpected(WaitError{WaitError::Kind::Socket, got.error.message()});
        case udp::Received::Kind::Nothing:
        case udp::Received::Kind::PeerRefused:
            break;
        case udp::Received::Kind::Datagram: {
            const std::span<const std::uint8_t> bytes{net.buffer_.data(), got.size};
            if (got.from == net.waker_) break;
            if (net.relay_ && got.from == net.relay_->server_address()) {
                auto relayed = net.relay_->handle_input(bytes, now);
                net.flush_relay();
                if (relayed && net.relay_->relayed_address()) {
                    net.last_receive_ = now;
                    ++net.relayed_count_;
                    const Datagram d{relayed->peer, *net.relay_->relayed_address(), relayed->payload};
                    if (stack.accepts(d)) fed = stack.handle_input(now, d);
                }
                break;
            }
            ++net.direct_count_;
            net.last_receive_ = now;
            const Datagram d{got.from, net.local_, bytes};
            if (stack.accepts(d)) fed = stack.handle_input(now, d);
            break;
        }
    }
    if (!fed) return std::unexpected(WaitError{WaitError::Kind::Stack, fed.error()});
    if (now >= deadline) {
        if (auto timed = stack.handle_timeout(now); !timed)
            return std::unexpected(WaitError{WaitError::Kind::Stack, timed.error()});
    }
    return {};
}

void send_datagram(SessionNet& net, const Transmit& t) {
    if (net.relay_ && net.relay_->relayed_address() && t.source == *net.relay_->relayed_address()) {
        net.relay_->send_to(t.destination, t.contents, Clock::now());
        net.flush_relay();
        return;
    }
    if (auto err = udp::send_to(net.media_.fd(), t.contents, t.destination);
        err && *err != std::errc::operation_would_block && *err != std::errc::resource_unavailable_try_again)
        vd_base::log::debug(target, "send to {}: {}", t.destination, err->message());
}

void release_relay(SessionNet& net) {
    if (!net.relay_) return;
    net.relay_->release(Clock::now());
    net.flush_relay();
}

std::optional<std::pair<bool, std::string>> path_label(const SessionNet& net) {
    if (!net.selected_) return std::nullopt;
    const auto& [local, remote] = *net.selected_;
    const bool relayed = (net.relay_ && net.relay_->relayed_address() == local) || net.remote_relays_.contains(remote);
    if (!relayed) return std::pair{true, std::string{"peer-to-peer"}};
    if (!net.stream_) return std::pair{false, std::string{"Vorn Cloud relay"}};
    return std::pair{false, std::string{net.stream_->is_tls() ? "Vorn Cloud relay (TLS)" : "Vorn Cloud relay (TCP)"}};
}

std::string no_path_message(const SessionNet& net) {
    if (net.relay_error_) return fmt::format("Direct connection failed. {}", *net.relay_error_);
    if (!net.relay_) return "No network path to the host. Check that the Agent is online and reachable.";
    return "The relay answered but the host did not. Check the Agent\u2019s connection and retry.";
}

}  // namespace vd_session::net
