/*
 * Runs one peer connection as a state machine: the caller hands in datagrams and the time, and
 * takes datagrams, events and the next deadline from poll_output. Input goes to ICE, DTLS or the
 * media sink by its first byte; decrypted DTLS data goes on to SCTP and from there to the data
 * channels. Impl::pump carries what the layers produce the other way, into two queues. accept
 * answers one offer and creates DTLS, while SCTP, channels and media start once DTLS is connected.
 * The first failure is kept, and handle_input, handle_timeout, poll_output and write return it
 * from then on.
 */
#include "vd_rtc/peer.hpp"
#include "vd_base/random.hpp"

#include "answer.hpp"
#include "data_channels.hpp"
#include "dtls.hpp"
#include "ice_agent.hpp"
#include "sctp.hpp"
#include "vd_base/log.hpp"
#include "vd_rtc/media_sink.hpp"


#include <fmt/format.h>

#include <deque>

namespace vd_rtc {

namespace {

using vd_base::Duration;
using vd_base::Instant;
using namespace std::chrono_literals;

constexpr std::string_view log_target = "vd_rtc::peer";
// usrsctp holds what the limit lets through plus room for one largest message,
// so that our own count, not usrsctp's, decides what is "not written".
constexpr std::size_t sctp_buffer_margin = 2 * local_max_message_size;
// DTLS datagrams made before ICE has a path wait for one, within reason.
constexpr std::size_t held_dtls_limit = 64;

// The alphabet has 64 characters, so the low six bits of a byte pick one without bias: 200 & 63 is
// 8, which gives 'I'. The mask also keeps the index off the array's closing zero. A text of 24
// characters thus carries 144 random bits.
std::string random_ice_text(std::size_t length) {
    static constexpr char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::vector<std::uint8_t> bytes(length);
    vd_base::random_bytes(bytes);
    std::string out;
    for (auto b : bytes) out += alphabet[b & 63];
    return out;
}


}  // namespace

std::string_view ice_state_name(IceState state) {
    switch (state) {
        case IceState::New: return "new";
        case IceState::Checking: return "checking";
        case IceState::Connected: return "connected";
        case IceState::Disconnected: return "disconnected";
        case IceState::Failed: return "failed";
        case IceState::Closed: return "closed";
    }
    // Reached just for a value outside the enumerators above.
    return "new";
}

// The protocols share one port and are told apart by the first byte, in the ranges of RFC 7983. A
// DTLS handshake record starts with 22; RTP and RTCP both start with version 2 in the top bits, so
// 128 to 191, and both come out as Rtp. The low range alone is not taken as proof: the datagram
// must also look like STUN as a whole.
DatagramKind classify_datagram(std::span<const std::uint8_t> d) {
    if (d.empty()) return DatagramKind::Other;
    std::uint8_t b = d[0];
    if (b <= 3) return vd_stun::is_message(d) ? DatagramKind::Stun : DatagramKind::Other;
    if (b >= 20 && b <= 63) return DatagramKind::Dtls;
    if (b >= 128 && b <= 191) return DatagramKind::Rtp;
    return DatagramKind::Other;
}

// Peer's state, shared by all its methods. dtls is null until accept, and sctp and channels are
// null until DTLS connects, so code that uses them tests for that first.
struct Peer::Impl {
    Config config;
    std::shared_ptr<DtlsCertificate> certificate;
    IceAgent ice;
    LocalDescription local;
    std::optional<Negotiated> negotiated;
    // Remote candidates that came before the offer; accept hands them to ICE and empties the list.
    std::vector<Candidate> pending_remote;
    std::unique_ptr<DtlsTransport> dtls;
    std::unique_ptr<SctpAssociation> sctp;
    // Built on *sctp, and declared after it so that it is destroyed before it.
    std::unique_ptr<DataChannels> channels;
    std::unique_ptr<MediaSink> media;
    bool media_started = false;
    // Makes on_dtls_connected run once, although pump sees a connected DTLS on each later call.
    bool announced_connected = false;
    bool sctp_closed = false;
    std::deque<Transmit> transmits;
    std::deque<Event> events;
    std::deque<std::vector<std::uint8_t>> held_dtls;
    std::optional<CandidatePair> dtls_fallback;  // where DTLS came from before ICE chose a pair
    std::optional<CandidatePair> dtls_path;      // where our DTLS last went
    bool host_checked = false;                   // a check of the host's had come in when we last looked
    SetupTimeline timeline;                      // our own phases; ICE keeps its own
    std::optional<std::string> failure;
    // The latest time seen. It moves forward only: an earlier time handed in later is raised to
    // this one.
    Instant now;
    Instant next_stats;
    std::uint64_t bytes_sent = 0;
    std::uint64_t bytes_received = 0;

    // The ICE texts have 8 and 24 characters, above the minimum of 4 and 22 that RFC 8445 asks
    // for. The role starts as controlled and is settled in accept. The credentials and the
    // fingerprint are copied into local because the answer is made from there and has to match
    // what ICE and DTLS use.
    Impl(const Config& c, std::shared_ptr<DtlsCertificate> cert, Instant at)
        : config(c), certificate(std::move(cert)), ice(random_ice_text(8), random_ice_text(24), false), now(at),
          next_stats(at + c.stats_interval) {
        local.ice_ufrag = ice.local_ufrag();
        local.ice_pwd = ice.local_pwd();
        local.fingerprint = certificate->fingerprint();
        // RFC 4566 suggests an NTP time stamp; a random 62-bit number is as unique.
        local.session_id = vd_base::random_value<std::uint64_t>() >> 2;
        local.cname = random_ice_text(16);
        // Setting the lowest bit keeps the seed from being zero.
        local.ssrc_seed = vd_base::random_value<std::uint32_t>() | 1;
        media = make_media_sink();
    }

    // Keeps the first reason; later ones are mostly its consequences and are dropped. Output
    // already queued stays in the queues, but poll_output reports the failure before it looks
    // there.
    void fail(std::string text) {
        if (failure) return;
        vd_base::log::debug(log_target, "failed: {}", text);
        failure = std::move(text);
    }

    // Where DTLS and media go: the selected pair; before ICE has one, back to
    // where the host's DTLS came from; after consent expired, nowhere.
    std::optional<CandidatePair> path() const {
        if (ice.state() == IceState::Failed) return std::nullopt;
        if (auto pair = ice.selected_pair()) return pair;
        return dtls_fallback;
    }

    void send_on(const CandidatePair& pair, std::vector<std::uint8_t> bytes) {
        // Has to stand before the move below, which empties bytes. The count is of what was
        // queued, not of what a socket sent.
        bytes_sent += bytes.size();
        transmits.push_back(Transmit{pair.local, pair.remote, std::move(bytes)});
    }

    // Advances the clock and lets the layers act on it. What they produce stays inside them until
    // pump, which callers run straight afterwards.
    void run_timers(Instant at) {
        now = std::max(now, at);
        ice.handle_timeout(now);
        if (dtls) {
            if (auto ok = dtls->handle_timeout(now); !ok) fail(ok.error());
        }
        if (sctp) sctp->handle_timeout(now);
        if (media_started) {
            // The sink is called only when its own deadline has come, whereas the layers above are
            // called on every run.
            if (auto t = media->next_timeout(); t && *t <= now) media->handle_timeout(now);
        }
        if (now >= next_stats) {
            auto pair = ice.selected_pair();
            events.push_back(PeerStats{pair ? std::optional{pair->local} : std::nullopt,
                                       pair ? std::optional{pair->remote} : std::nullopt, bytes_sent, bytes_received});
            // Counts from now, not from the missed deadline, so a late call gives one report and
            // no burst. With an interval of 1 s, a report due at 10 s but made at 13.5 s is
            // followed by one at 14.5 s.
            next_stats = now + config.stats_interval;
        }
    }

    // Moves everything the layers have made to where it goes next.
    void pump() {
        // The order below follows the layers: ICE first, as it decides the path, then DTLS, then
        // SCTP, whose packets DTLS must encrypt before its datagrams are collected.
        while (auto state = ice.poll_state_change()) {
            vd_base::log::debug(log_target, "ICE {}", ice_state_name(*state));
            events.push_back(IceStateChange{*state});
        }
        while (auto t = ice.poll_transmit()) {
            bytes_sent += t->contents.size();
            transmits.push_back(Transmit{t->source, t->destination, std::move(t->contents)});
        }
        // Before accept there is no DTLS, and ICE's output is all there is to move.
        if (!dtls || failure) return;
        dtls->set_round_trip(ice.round_trip());
        // Must come before the datagrams are drained below, since that sets dtls_path to the
        // current path and would hide that it had moved.
        resend_flight_when_host_was_not_listening();
        // The handshake starts on the first pair our check proved, without
        // waiting for the host's nomination: a controlled agent may send there.
        if (negotiated->dtls_client && !dtls->started() && ice.selected_pair()) {
            timeline.dtls_started = now;
            if (auto ok = dtls->start(now); !ok) return fail(ok.error());
        }
        if (dtls->connected() && !announced_connected) on_dtls_connected();
        if (failure) return;
        if (sctp) {
            while (auto packet = dtls->poll_application()) sctp->handle_packet(now, *packet);
            // Handling a message or a reset can make the association queue more packets. The
            // second round sends those in this call instead of leaving them for the next one.
            for (int round = 0; round < 2; ++round) {
                while (auto packet = sctp->poll_packet()) {
                    // A send that fails on a closed DTLS is no failure of the peer: the test for
                    // closing further down ends the channels in an orderly way.
                    if (auto ok = dtls->send_application(*packet); !ok && !dtls->closed()) return fail(ok.error());
                }
                while (auto message = sctp->poll_message()) channels->handle_message(*message);
                while (auto stream = sctp->poll_reset()) channels->handle_reset(*stream);
            }
            if (!timeline.sctp_up && sctp->state() == SctpState::Established) timeline.sctp_up = now;
            // Either layer may end the association. sctp_closed makes sure that the channels are
            // closed, and the log line written, one time.
            if (!sctp_closed && (sctp->state() == SctpState::Closed || dtls->closed())) {
                sctp_closed = true;
                vd_base::log::debug(log_target, "the SCTP association closed");
                channels->close_all();
            }
            // Runs after the packets have left and before the events are polled, so that changes
            // in the buffered amount are reported in this same call.
            channels->update_buffered();
            while (auto e = channels->poll_event()) events.push_back(std::move(*e));
        }
        // Nothing below changes the path: it is looked up once, not per packet.
        const auto where = path();
        // Datagrams are taken even with no path. Up to 64 are then held; further ones are dropped,
        // as DTLS copes with loss by sending its flight again.
        while (auto d = dtls->poll_datagram()) {
            dtls_path = where;
            if (where) send_on(*where, std::move(*d));
            else if (held_dtls.size() < held_dtls_limit) held_dtls.push_back(std::move(*d));
        }
        if (where) {
            while (!held_dtls.empty()) {
                send_on(*where, std::move(held_dtls.front()));
                held_dtls.pop_front();
            }
        }
        // Media packets are taken without a path as well, but none is held: they are dropped.
        if (media_started) {
            while (auto packet = media->poll_transmit())
                if (where) send_on(*where, std::move(*packet));
            while (auto e = media->poll_event()) events.push_back(std::move(*e));
        }
    }

    // A flight that left before the host's ICE was up, or on a pair the host
    // then passed over, was most likely dropped: it goes again at once rather
    // than after a time-out.
    void resend_flight_when_host_was_not_listening() {
        const bool checked = ice.checked_by_remote();
        if (dtls->flight_out()) {
            const auto now_path = path();
            // Both paths must be known. A flight sent for the first time has not moved, and one
            // that is still held goes out by itself once there is a path.
            const bool moved = dtls_path && now_path && *now_path != *dtls_path;
            if (moved || (checked && !host_checked)) {
                vd_base::log::debug(log_target, "{}: DTLS flight again", moved ? "the path moved" : "the host's ICE came up");
                dtls->resend_flight(now);
            }
        }
        // Updated even with no flight out, so that a check from the host that came before the
        // flight does not later count as news and cause a second sending.
        host_checked = checked;
    }

    void on_dtls_connected() {
        // Set before anything that can fail, so that a failure below cannot lead to a second run.
        announced_connected = true;
        timeline.dtls_done = now;
        vd_base::log::debug(log_target, "DTLS connected");
        // No keys means that DTLS agreed on no SRTP; media_started then stays false and the sink
        // gets no packets or timers.
        if (const auto& keys = dtls->srtp_keys()) {
            if (auto ok = media->start(*keys, now); !ok) return fail("media: " + ok.error());
            media_started = true;
        }
        if (negotiated->sctp) {
            const auto& p = *negotiated->sctp;
            sctp = std::make_unique<SctpAssociation>(p.local_port, p.remote_port, config.send_buffer_limit + sctp_buffer_margin,
                                                     local_max_message_size, config.wake);
            // Needs the association made just above. It gets the bare send limit, without the
            // margin added for usrsctp.
            channels = std::make_unique<DataChannels>(*sctp, config.send_buffer_limit, p.remote_max_message_size);
            if (auto ok = sctp->start(now, ice.round_trip()); !ok) return fail(ok.error());
        }
        // Queued last, so a failure above suppresses it. It says that DTLS is up; the SCTP
        // handshake has just begun at this point.
        events.push_back(Connected{});
    }

    // The earliest of all the timers. It starts from next_stats, which has a value from
    // construction on, so there is a deadline even when the layers have none.
    std::optional<Instant> next_deadline() const {
        std::optional<Instant> at = next_stats;
        auto take = [&](std::optional<Instant> t) {
            if (t && (!at || *t < *at)) at = t;
        };
        take(ice.next_timeout());
        if (dtls) take(dtls->next_timeout());
        if (sctp) take(sctp->next_timeout());
        if (media_started) take(media->next_timeout());
        return at;
    }
};

Peer::Peer(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
Peer::Peer(Peer&&) noexcept = default;
Peer& Peer::operator=(Peer&&) noexcept = default;
// The moves and the destructor are defined here because the unique_ptr can delete an Impl only
// where that type is complete.
Peer::~Peer() = default;

std::expected<Peer, std::string> Peer::create(const Config& config, Instant now) {
    auto certificate = DtlsCertificate::generate();
    if (!certificate) return std::unexpected(certificate.error());
    return Peer{std::make_unique<Impl>(config, std::move(*certificate), now)};
}

std::expected<void, std::string> Peer::add_local_candidate(std::string_view attribute) {
    auto candidate = Candidate::parse(attribute);
    if (!candidate) return std::unexpected(candidate.error());
    return add_local_candidate(*candidate);
}

std::expected<void, std::string> Peer::add_local_candidate(const Candidate& c) {
    // The answer lists the local candidates, so one added after it would stay unknown to the other
    // side.
    if (impl_->negotiated) return std::unexpected("local candidates go in before the answer");
    // A candidate with a host name in place of an IP address, as mDNS candidates have, is refused
    // here.
    if (!c.is_udp() || !c.socket_address()) return std::unexpected("a local candidate is UDP with an IP address");
    // Stored twice: in local for the answer's text, in ice for the connectivity checks.
    impl_->local.candidates.push_back(c);
    impl_->ice.add_local_candidate(c, impl_->now);
    return {};
}

std::expected<void, std::string> Peer::add_remote_candidate(std::string_view attribute) {
    auto candidate = Candidate::parse(attribute);
    if (!candidate) return std::unexpected(candidate.error());
    return add_remote_candidate(*candidate);
}

std::expected<void, std::string> Peer::add_remote_candidate(const Candidate& c) {
    if (!impl_->negotiated) {
        impl_->pending_remote.push_back(c);
        return {};
    }
    std::string why;
    // A candidate ICE cannot use is logged and still counts as success; the caller gets an error
    // just for text that does not parse.
    if (!impl_->ice.add_remote_candidate(c, impl_->now, &why))
        vd_base::log::debug(log_target, "remote candidate skipped: {}", why);
    return {};
}

// Answers the one offer this peer takes. If negotiate refuses, p.negotiated stays empty and
// another offer may be tried.
std::expected<std::string, std::string> Peer::accept(const Offer& offer) {
    auto& p = *impl_;
    if (p.negotiated) return std::unexpected("an offer was already answered");
    auto result = negotiate(offer, p.config, p.local);
    if (!result) return std::unexpected(result.error());
    p.negotiated = std::move(*result);
    auto& n = *p.negotiated;
    // Role and credentials go in before the candidates, so that checks on the new pairs can be
    // made with them from the start.
    p.ice.set_controlling(n.ice_controlling);
    p.ice.set_remote_credentials(n.remote_ufrag, n.remote_pwd, p.now);
    std::string why;
    for (const auto& c : n.remote_candidates)
        if (!p.ice.add_remote_candidate(c, p.now, &why)) vd_base::log::debug(log_target, "offered candidate skipped: {}", why);
    for (const auto& c : p.pending_remote)
        if (!p.ice.add_remote_candidate(c, p.now, &why)) vd_base::log::debug(log_target, "remote candidate skipped: {}", why);
    p.pending_remote.clear();
    p.dtls = std::make_unique<DtlsTransport>(p.certificate, n.dtls_client, n.remote_fingerprints);
    // As the server, DTLS has to be ready before the host's first flight arrives. As the client it
    // waits for a pair, and pump starts it.
    if (!n.dtls_client) {
        if (auto ok = p.dtls->start(p.now); !ok) return std::unexpected(ok.error());
    }
    p.media->configure(n.media, p.now);
    // These events wait in the queue for poll_output. Nothing is pumped here: the first
    // poll_output that finds both queues empty does it.
    for (const auto& added : n.added) p.events.push_back(added);
    return write_answer(n.answer);
}

// Tells just whether the datagram is of a kind this class handles, not whether it belongs to this
// peer: the source address is not looked at.
bool Peer::accepts(const Datagram& d) const {
    return d.transport == Protocol::Udp && classify_datagram(d.contents) != DatagramKind::Other;
}

std::expected<void, std::string> Peer::handle_input(Instant now, const Datagram& d) {
    auto& p = *impl_;
    if (p.failure) return std::unexpected(*p.failure);
    p.now = std::max(p.now, now);
    if (d.transport == Protocol::Udp) {
        switch (classify_datagram(d.contents)) {
            case DatagramKind::Stun:
                p.bytes_received += d.contents.size();
                p.ice.handle_stun(p.now, d.source, d.destination, d.contents);
                break;
            case DatagramKind::Dtls:
                // Only from an address ICE knows: DTLS itself trusts the path's owner.
                if (p.dtls && p.ice.is_known_remote(d.source)) {
                    p.bytes_received += d.contents.size();
                    // Destination and source change places, since the pair is written as local and
                    // remote: replies leave from where this datagram arrived. It serves as the
                    // path until ICE selects a pair.
                    if (!p.ice.selected_pair()) p.dtls_fallback = CandidatePair{d.destination, d.source};
                    // As the DTLS server, the handshake starts with the host's first flight.
                    if (!p.timeline.dtls_started) p.timeline.dtls_started = p.now;
                    if (auto ok = p.dtls->handle_datagram(p.now, d.contents); !ok) p.fail(ok.error());
                }
                break;
            case DatagramKind::Rtp:
                // Packets that come before the SRTP keys, or from an address ICE does not know,
                // are dropped and not counted.
                if (p.media_started && p.ice.is_known_remote(d.source)) {
                    p.bytes_received += d.contents.size();
                    if (!p.timeline.first_media_packet) p.timeline.first_media_packet = p.now;
                    p.media->handle_packet(p.now, d.contents);
                }
                break;
            // Not an error: timers and pump still run below.
            case DatagramKind::Other: break;
        }
    }
    // Timers run on every input, so that a steady stream of packets never starves them.
    p.run_timers(p.now);
    p.pump();
    // Asked again because this very datagram or a timer may have caused the failure.
    if (p.failure) return std::unexpected(*p.failure);
    return {};
}

std::expected<void, std::string> Peer::handle_timeout(Instant now) {
    auto& p = *impl_;
    if (p.failure) return std::unexpected(*p.failure);
    p.run_timers(now);
    p.pump();
    if (p.failure) return std::unexpected(*p.failure);
    return {};
}

// Gives one item per call, datagrams before events. A Deadline means that both queues are empty:
// the caller can then wait until that time, for input, or for config.wake. It should call again
// after each input until it sees one.
std::expected<Output, std::string> Peer::poll_output() {
    auto& p = *impl_;
    if (p.failure) return std::unexpected(*p.failure);
    // usrsctp may have queued packets for us from another peer's call since we
    // last ran (config.wake told the owner so).
    if (p.transmits.empty() && p.events.empty()) p.pump();
    if (p.failure) return std::unexpected(*p.failure);
    if (!p.transmits.empty()) {
        auto t = std::move(p.transmits.front());
        p.transmits.pop_front();
        return Output{std::move(t)};
    }
    if (!p.events.empty()) {
        auto e = std::move(p.events.front());
        p.events.pop_front();
        return Output{std::move(e)};
    }
    return Output{Deadline{p.next_deadline().value_or(p.now + 1s)}};
}

std::expected<WriteResult, std::string> Peer::write(ChannelId id, bool binary, std::span<const std::uint8_t> data) {
    auto& p = *impl_;
    if (p.failure) return std::unexpected(*p.failure);
    // The channels exist only once DTLS has connected with SCTP negotiated.
    if (!p.channels) return std::unexpected(fmt::format("no open data channel {}", id));
    auto result = p.channels->write(id, binary, data);
    // Moves the resulting packets to the queue, where poll_output finds them. If pumping fails,
    // the next call reports it; this result speaks of the write alone.
    p.pump();
    return result;
}

std::size_t Peer::buffered_amount(ChannelId id) const {
    return impl_->channels ? impl_->channels->buffered_amount(id) : 0;
}

std::size_t Peer::buffered_amount() const { return impl_->channels ? impl_->channels->buffered_amount() : 0; }

std::optional<ChannelInfo> Peer::channel(ChannelId id) const {
    return impl_->channels ? impl_->channels->channel(id) : std::nullopt;
}

// Without a negotiated SCTP section this is 65536, the same default that read_offer fills in.
std::uint64_t Peer::remote_max_message_size() const {
    if (impl_->negotiated && impl_->negotiated->sctp) return impl_->negotiated->sctp->remote_max_message_size;
    return 65536;
}

bool Peer::has_sender(std::string_view mid) const { return impl_->media_started && impl_->media->has_sender(mid); }

std::expected<void, std::string> Peer::request_keyframe(std::string_view mid) {
    auto& p = *impl_;
    if (!p.media_started) return std::unexpected("not yet: media is not up");
    // The sink's own refusal, for instance for an unknown mid, is passed on and does not fail the
    // peer.
    auto result = p.media->request_keyframe(mid, p.now);
    p.pump();
    return result;
}

IceState Peer::ice_state() const { return impl_->ice.state(); }

// Puts the peer's own phases and the four ICE milestones into one copy. Phases not reached yet
// stay empty.
SetupTimeline Peer::timeline() const {
    auto t = impl_->timeline;
    const auto& ice = impl_->ice.milestones();
    t.first_check_sent = ice.check_sent;
    t.first_check_received = ice.check_received;
    t.first_pair_succeeded = ice.pair_succeeded;
    t.nominated = ice.nominated;
    return t;
}

std::string Peer::local_fingerprint() const { return impl_->certificate->fingerprint(); }

}  // namespace vd_rtc
