/*
 * Answers a host's offer and hands back the SessionState that the event loop runs. accept_offer
 * drives the steps: choose_local_ip picks the address, the media socket is opened on it,
 * candidates are gathered through CandidateCheck, and a peer made from rtc_config takes them and
 * accepts the offer. The answer is sent only after these steps have succeeded, so a setup that
 * fails earlier returns an AnswerError and sends the host no answer.
 */
#include "vd_session/viewer/answer.hpp"

#include "vd_base/log.hpp"
#include "vd_tailscale/cli.hpp"
#include "../text.hpp"

#include <chrono>

namespace vd_session::viewer {
namespace {

using namespace std::chrono_literals;
using vd_proto::signal::SignalMessage;

constexpr const char* log_target = "vd_session::viewer";

// The IPv4 address of a remote UDP candidate text, when it has one.
std::optional<vd_net::IpAddress> udp_ipv4(std::string_view candidate) {
    std::vector<std::string_view> fields;
    for (std::size_t i = 0; i < candidate.size();) {
        const auto start = candidate.find_first_not_of(" \t\r\n\f\v", i);
        if (start == std::string_view::npos) break;
        auto end = candidate.find_first_of(" \t\r\n\f\v", start);
        if (end == std::string_view::npos) end = candidate.size();
        fields.push_back(candidate.substr(start, end - start));
        i = end;
    }
    // In an ICE candidate line the fields are foundation, component, transport, priority, address
    // and port, so index 2 is the transport and index 4 the address. A line with fewer than six
    // fields is incomplete; the type and what follows it are not needed here.
    if (fields.size() < 6) return std::nullopt;
    const auto transport = fields[2];
    // Setting bit 0x20 lowers an ASCII letter, so "UDP" and "udp" both match. The length is tested
    // first, which keeps the three index reads in range.
    if (transport.size() != 3 || (transport[0] | 0x20) != 'u' || (transport[1] | 0x20) != 'd' ||
        (transport[2] | 0x20) != 'p')
        return std::nullopt;
    auto ip = vd_net::IpAddress::parse(fields[4]);
    if (!ip || !ip->is_v4()) return std::nullopt;
    return ip;
}

// Gathering only checks that the stack can take each candidate; the peer is
// made afterwards, with the candidates in the order gathered.
class CandidateCheck final : public net::Stack {
public:
    std::expected<void, std::string> add_local_candidate(const net::LocalCandidate& c) override {
        const auto candidate = to_candidate(c);
        if (!candidate.is_udp() || !candidate.socket_address()) return std::unexpected("not a UDP candidate with an IP");
        return {};
    }
    // No peer exists during gathering, so no datagram is claimed, and the input and time-out calls
    // succeed without doing anything.
    bool accepts(const net::Datagram&) const override { return false; }
    std::expected<void, std::string> handle_input(vd_base::Instant, const net::Datagram&) override { return {}; }
    std::expected<void, std::string> handle_timeout(vd_base::Instant) override { return {}; }
};

}  // namespace

std::optional<vd_net::IpAddress> tailscale_address() {
    auto cli = vd_tailscale::find_tailscale_cli();
    // A missing tool and a failed lookup give the same empty result; the caller just goes on
    // without a Tailscale address.
    if (!cli) return std::nullopt;
    // Bounded: the session thread waits for it before it answers the host.
    auto ip = vd_tailscale::self_ipv4(*cli, vd_tailscale::address_limit);
    if (!ip) return std::nullopt;
    return *ip;
}

// Tries the sources in order of preference: the given address, then the route to the first IPv4
// UDP candidate, looked for in the offer and after that in the pending ones, and last
// net::local_ip. That call gets the route source towards the signalling peer, or the peer's own
// address when no route is found, and the Tailscale address as a fallback.
vd_net::IpAddress choose_local_ip(std::string_view offer_sdp, const std::deque<Ice>& pending,
                               const std::optional<vd_net::IpAddress>& given, const std::optional<vd_net::IpAddress>& peer,
                               const TailscaleLookup& tailscale) {
    if (given) return *given;

    std::optional<vd_net::IpAddress> remote;
    for (std::size_t at = 0; at < offer_sdp.size() && !remote;) {
        auto end = offer_sdp.find('\n', at);
        if (end == std::string_view::npos) end = offer_sdp.size();
        auto line = offer_sdp.substr(at, end - at);
        if (line.ends_with('\r')) line.remove_suffix(1);
        // Only "a=" is cut off. "candidate:" stays joined to the foundation as one field, so the
        // indexes used by udp_ipv4 hold.
        if (line.starts_with("a=candidate:")) remote = udp_ipv4(line.substr(2));
        at = end + 1;
    }
    for (std::size_t i = 0; i < pending.size() && !remote; ++i) remote = udp_ipv4(pending[i].candidate);
    if (remote) {
        if (auto source = net::route_source(*remote)) return *source;
    }

    // The lookup can block, so it runs only once the routes above have given nothing. An empty
    // callback counts as no address.
    const auto fallback = tailscale ? tailscale() : std::nullopt;
    vd_net::IpAddress preferred = peer.value_or(vd_net::IpAddress{});
    if (peer) {
        if (auto source = net::route_source(*peer)) preferred = *source;
    }
    return net::local_ip(preferred, fallback);
}

vd_rtc::Config rtc_config() {
    vd_rtc::Config config;
    // Cleared first, so that only the H.264 entries added below are left to negotiate.
    config.clear_codecs();
    // High, Constrained Baseline and Main, each at level 5.2: the host picks what its encoder makes.
    config.add_h264({100, 101, true, true, 0x640c34});
    config.add_h264({102, 103, true, true, 0x42e034});
    config.add_h264({104, 105, true, true, 0x4d0034});
    config.stats_interval = 1s;
    // Clipboard and file transfers keep up to 256 KiB in each of their channels besides input and sound.
    config.send_buffer_limit = send_buffer_limit;
    return config;
}

std::expected<SessionState, AnswerError> accept_offer(Signalling& signalling, std::string_view offer_sdp,
                                                      std::deque<Ice> pending,
                                                      const std::optional<vd_net::IpAddress>& local_ip,
                                                      const net::NetWaker& waker, std::shared_ptr<Budget> budget) {
    const auto ip = choose_local_ip(offer_sdp, pending, local_ip, signalling.peer_ip());

    auto opened = net::SessionNet::open(ip, waker);
    if (!opened) return std::unexpected(AnswerError{fmt::format("media socket on {}: {}", ip, opened.error().message()), false});
    auto& session_net = *opened;
    vd_base::log::info(log_target, "media socket {}", session_net.local_address());

    CandidateCheck check;
    auto gathered = net::gather(session_net, check, signalling.ice_servers(), signalling.relay_only(), 3s);
    if (!gathered) return std::unexpected(AnswerError{gathered.error(), false});
    if (const auto* stream = session_net.relay_stream())
        vd_base::log::info(log_target, "relay {}", stream->server_address());
    else if (const auto* relay = session_net.relay_client())
        vd_base::log::info(log_target, "relay {}", relay->server_address());

    auto config = rtc_config();
    // Another session's call may leave SCTP packets for this one: they go out at once, not at our next deadline.
    config.wake = [waker] { net::wake(waker); };
    auto peer = vd_rtc::Peer::create(config, vd_base::Clock::now());
    if (!peer) return std::unexpected(AnswerError{"can't answer: " + peer.error(), true});

    // The strings given to the peer are kept, so that the same text can go to the host as separate
    // messages below.
    std::vector<std::string> kept;
    for (const auto& c : *gathered) {
        auto text = to_candidate(c).to_string();
        if (auto added = peer->add_local_candidate(text); !added)
            return std::unexpected(AnswerError{fmt::format("candidate: {}", added.error()), false});
        kept.push_back(std::move(text));
    }

    auto offer = vd_rtc::Peer::read_offer(offer_sdp);
    if (!offer) return std::unexpected(AnswerError{"bad offer: " + offer.error(), true});
    for (const auto& c : offer->candidates()) {
        // Relay addresses go to the network layer as well as to the peer; add_remote_candidate
        // does the same for candidates that arrive later.
        if (c.kind != vd_rtc::CandidateKind::Relayed) continue;
        if (auto address = c.socket_address()) session_net.add_remote_relay(*address);
    }

    auto answer = peer->accept(*offer);
    if (!answer) return std::unexpected(AnswerError{"can't answer: " + answer.error(), true});

    if (auto sent = signalling.send(SignalMessage{SignalMessage::Answer{*answer}}); !sent)
        return std::unexpected(AnswerError{sent.error().display(), true});

    // Separate candidate messages go out only when there are ICE servers, and only after the
    // answer they belong to.
    if (!signalling.ice_servers().empty()) {
        for (const auto& text : kept) {
            // A lost candidate costs only that path; the others still go.
            (void)signalling.send(SignalMessage{SignalMessage::Ice{text, "0", 0}});
        }
    }

    // The peer and the network move into the state here, so neither local may be used below this
    // line.
    SessionState state{peer_rtc(std::move(*peer)), net_link(std::move(session_net)), std::move(budget)};
    // Candidates that came before the answer are not added here; service_queues feeds them to the
    // stack one at a time. choose_local_ip reads them above, so they may be moved only now.
    state.pending_candidates = std::move(pending);
    return state;
}

}  // namespace vd_session::viewer
