#pragma once
// A small offering host for the tests, built from the stack's own layers in
// the other roles: controlling ICE, DTLS server (it offers actpass), and the
// side of SCTP that opens channels. It lets two peers run in one process with
// a fake clock, the test carrying every datagram between them.

#include "../src/data_channels.hpp"
#include "../src/dtls.hpp"
#include "../src/ice_agent.hpp"
#include "../src/sctp.hpp"
#include "vd_rtc/peer.hpp"

#include <fmt/format.h>

#include <deque>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace vd_rtc::testing {

using namespace std::chrono_literals;

struct HostOptions {
    vd_net::SocketAddress address = *vd_net::SocketAddress::parse("127.0.0.1:40000");
    bool ice_lite = false;
    bool wrong_fingerprint = false;
    bool candidates_in_offer = true;
    std::optional<std::uint64_t> max_message_size = 262144;  // none: the attribute is left out
    bool legacy_sctp = false;
    bool controlled_too = false;  // a host that wrongly takes the controlled role as well
    std::string setup = "actpass";
    bool rsa = false;
    // A DTLS side that comes up this long after ICE has a pair and drops what came before.
    std::optional<vd_base::Duration> dtls_start_delay = std::nullopt;
    // Unreachable candidates of the lowest priorities, offered before the real one.
    int junk_candidates = 0;
};

struct HostMessage {
    std::uint16_t stream;
    std::uint32_t ppid;
    std::vector<std::uint8_t> data;
    bool unordered;
};

class TestHost {
public:
    explicit TestHost(HostOptions options, vd_base::Instant now)
        : options_(options),
          certificate_(*DtlsCertificate::generate(options.rsa ? DtlsCertificate::KeyType::Rsa2048
                                                              : DtlsCertificate::KeyType::EcdsaP256)),
          ice_("hostufrag", "hostpassword0123456789ab", !options.ice_lite && !options.controlled_too), now_(now) {
        ice_.add_local_candidate(Candidate::host(options_.address), now);
    }

    std::string offer() const {
        std::string fingerprint = certificate_->fingerprint();
        if (options_.wrong_fingerprint) fingerprint.replace(fingerprint.size() - 2, 2, fingerprint.ends_with("00") ? "11" : "00");
        std::string candidate;
        for (int i = 0; i < options_.junk_candidates; ++i)
            candidate += fmt::format("a=candidate:junk{} 1 udp {} 127.255.{}.{} 9 typ host\r\n", i, i + 1, (i >> 8) & 255, i & 255);
        if (options_.candidates_in_offer) candidate += "a=" + Candidate::host(options_.address).to_string() + "\r\n";
        std::string transport = fmt::format("a=ice-ufrag:hostufrag\r\na=ice-pwd:hostpassword0123456789ab\r\n"
                                            "a=fingerprint:{}\r\na=setup:{}\r\n",
                                            fingerprint, options_.setup);
        std::string sdp = "v=0\r\no=- 1234 1 IN IP4 127.0.0.1\r\ns=-\r\nt=0 0\r\na=group:BUNDLE 0 1 2\r\n";
        if (options_.ice_lite) sdp += "a=ice-lite\r\n";
        sdp += "m=video 9 UDP/TLS/RTP/SAVPF 96 97 100 101 102 103 104 105\r\nc=IN IP4 0.0.0.0\r\n" + transport +
               "a=mid:0\r\na=sendonly\r\na=rtcp-mux\r\na=rtcp-rsize\r\n"
               "a=extmap:4 urn:ietf:params:rtp-hdrext:sdes:mid\r\n"
               "a=rtpmap:96 VP8/90000\r\na=rtpmap:97 rtx/90000\r\na=fmtp:97 apt=96\r\n"
               "a=rtpmap:100 H264/90000\r\na=rtcp-fb:100 nack\r\na=rtcp-fb:100 nack pli\r\na=rtcp-fb:100 goog-remb\r\n"
               "a=fmtp:100 level-asymmetry-allowed=1;packetization-mode=1;profile-level-id=640c34\r\n"
               "a=rtpmap:101 rtx/90000\r\na=fmtp:101 apt=100\r\n"
               "a=rtpmap:102 H264/90000\r\na=fmtp:102 level-asymmetry-allowed=1;packetization-mode=1;profile-level-id=42e034\r\n"
               "a=rtpmap:103 rtx/90000\r\na=fmtp:103 apt=102\r\n"
               "a=rtpmap:104 H264/90000\r\na=fmtp:104 level-asymmetry-allowed=1;packetization-mode=1;profile-level-id=4d0034\r\n"
               "a=rtpmap:105 rtx/90000\r\na=fmtp:105 apt=104\r\n"
               "a=ssrc-group:FID 1111 2222\r\na=ssrc:1111 cname:host\r\na=ssrc:2222 cname:host\r\n" +
               candidate;
        sdp += "m=audio 9 UDP/TLS/RTP/SAVPF 111\r\nc=IN IP4 0.0.0.0\r\n" + transport +
               "a=mid:1\r\na=sendrecv\r\na=rtcp-mux\r\na=rtpmap:111 opus/48000/2\r\n";
        if (options_.legacy_sctp) {
            sdp += "m=application 9 DTLS/SCTP 5000\r\nc=IN IP4 0.0.0.0\r\n" + transport +
                   "a=mid:2\r\na=sctpmap:5000 webrtc-datachannel 1024\r\n";
        } else {
            sdp += "m=application 9 UDP/DTLS/SCTP webrtc-datachannel\r\nc=IN IP4 0.0.0.0\r\n" + transport +
                   "a=mid:2\r\na=sctp-port:5000\r\n";
        }
        if (options_.max_message_size) sdp += fmt::format("a=max-message-size:{}\r\n", *options_.max_message_size);
        return sdp;
    }

    // Reads the answer as the host would: credentials, fingerprint, setup, candidates.
    void take_answer(const std::string& text) {
        auto answer = read_offer(text);
        if (!answer) throw std::runtime_error("answer: " + answer.error());
        const auto& m = answer->media.front();
        // A lite agent only answers checks; it sends none.
        if (!options_.ice_lite) ice_.set_remote_credentials(*m.ice_ufrag, *m.ice_pwd, now_);
        for (const auto& media : answer->media) {
            for (const auto& c : media.candidates) ice_.add_remote_candidate(c, now_);
            if (media.is_data_channel) remote_max_message_ = media.max_message_size.value_or(65536);
        }
        dtls_ = std::make_unique<DtlsTransport>(certificate_, m.setup == Setup::Passive, m.fingerprints);
        if (m.setup == Setup::Active) (void)dtls_->start(now_);
    }

    void handle(vd_base::Instant now, const Transmit& t) {
        now_ = std::max(now_, now);
        switch (classify_datagram(t.contents)) {
            case DatagramKind::Stun: ice_.handle_stun(now_, t.source, t.destination, t.contents); break;
            case DatagramKind::Dtls:
                path_ = CandidatePair{t.destination, t.source};
                if (!dtls_ready()) {
                    ++dtls_dropped;
                } else if (dtls_) {
                    if (auto ok = dtls_->handle_datagram(now_, t.contents); !ok) failure = ok.error();
                }
                break;
            default: break;
        }
        timeout(now_);
    }

    void timeout(vd_base::Instant now) {
        now_ = std::max(now_, now);
        ice_.handle_timeout(now_);
        if (!ice_up_at_ && ice_.selected_pair()) ice_up_at_ = now_;
        if (dtls_) {
            if (!dtls_->started() && ice_.selected_pair() && dtls_ready()) (void)dtls_->start(now_);
            if (auto ok = dtls_->handle_timeout(now_); !ok) failure = ok.error();
        }
        if (sctp_) sctp_->handle_timeout(now_);
        pump();
    }

    std::optional<vd_base::Instant> deadline() const {
        std::optional<vd_base::Instant> at;
        auto take = [&](std::optional<vd_base::Instant> t) {
            if (t && (!at || *t < *at)) at = t;
        };
        take(ice_.next_timeout());
        if (dtls_) take(dtls_->next_timeout());
        if (sctp_) take(sctp_->next_timeout());
        if (options_.dtls_start_delay && ice_up_at_ && !dtls_ready()) take(*ice_up_at_ + *options_.dtls_start_delay);
        return at;
    }

    std::optional<Transmit> poll_transmit() {
        pump();
        if (out_.empty()) return std::nullopt;
        auto t = std::move(out_.front());
        out_.pop_front();
        return t;
    }

    // DCEP OPEN (RFC 8832 5.1) on an odd stream: the DTLS server's half.
    void open_channel(std::uint16_t stream, const std::string& label, std::uint8_t type = 0, std::uint32_t reliability = 0) {
        std::vector<std::uint8_t> open{0x03, type, 0, 0};
        for (int shift = 24; shift >= 0; shift -= 8) open.push_back(static_cast<std::uint8_t>(reliability >> shift));
        open.push_back(static_cast<std::uint8_t>(label.size() >> 8));
        open.push_back(static_cast<std::uint8_t>(label.size()));
        open.push_back(0);
        open.push_back(0);
        open.insert(open.end(), label.begin(), label.end());
        send(stream, 50, open);
    }

    bool send(std::uint16_t stream, std::uint32_t ppid, std::span<const std::uint8_t> data, SctpSendOptions options = {}) {
        auto sent = sctp_->send(stream, ppid, options, data);
        pump();
        return sent && *sent;
    }

    void close_channel(std::uint16_t stream) {
        sctp_->reset_stream(stream);
        pump();
    }

    bool sctp_up() const { return sctp_ && sctp_->state() == SctpState::Established; }
    // Bytes the host sent that we have not acknowledged yet.
    std::size_t unacknowledged() const { return sctp_ ? sctp_->unacknowledged() : 0; }
    bool dtls_connected() const { return dtls_ && dtls_->connected(); }
    std::optional<CandidatePair> selected() const { return ice_.selected_pair(); }
    const IceAgent& ice() const { return ice_; }
    std::uint64_t remote_max_message() const { return remote_max_message_; }

    std::deque<HostMessage> received;
    std::vector<std::uint16_t> resets;
    std::optional<std::string> failure;
    std::size_t dtls_dropped = 0;

private:
    bool dtls_ready() const {
        if (!options_.dtls_start_delay) return true;
        return ice_up_at_ && now_ >= *ice_up_at_ + *options_.dtls_start_delay;
    }

    void pump() {
        while (auto t = ice_.poll_transmit()) out_.push_back(Transmit{t->source, t->destination, std::move(t->contents)});
        if (!dtls_ || failure) return;
        if (dtls_->connected() && !sctp_) {
            sctp_ = std::make_unique<SctpAssociation>(5000, 5000, 4 << 20, 1 << 20);
            (void)sctp_->start(now_);
        }
        if (sctp_) {
            while (auto packet = dtls_->poll_application()) sctp_->handle_packet(now_, *packet);
            while (auto packet = sctp_->poll_packet()) (void)dtls_->send_application(*packet);
            while (auto m = sctp_->poll_message()) received.push_back(HostMessage{m->stream, m->ppid, std::move(m->data), m->unordered});
            while (auto r = sctp_->poll_reset()) resets.push_back(*r);
        }
        auto pair = ice_.selected_pair();
        if (!pair) pair = path_;
        while (auto d = dtls_->poll_datagram()) {
            if (pair) out_.push_back(Transmit{pair->local, pair->remote, std::move(*d)});
        }
    }

    HostOptions options_;
    std::shared_ptr<DtlsCertificate> certificate_;
    IceAgent ice_;
    std::unique_ptr<DtlsTransport> dtls_;
    std::unique_ptr<SctpAssociation> sctp_;
    std::deque<Transmit> out_;
    std::optional<CandidatePair> path_;
    std::optional<vd_base::Instant> ice_up_at_;
    vd_base::Instant now_;
    std::uint64_t remote_max_message_ = 65536;
};

// Carries datagrams between a peer and the host on a fake clock. The filter
// may drop (false) or hold back datagrams; the clock moves to the next
// deadline whenever nothing is in flight.
class Link {
public:
    using Filter = std::function<bool(const Transmit&, bool to_host)>;

    Link(Peer& peer, TestHost& host, vd_base::Instant start) : now(start), peer_(peer), host_(host) {}

    std::vector<Event> events;
    vd_base::Instant now;
    Filter filter;
    std::optional<std::string> peer_failure;
    std::size_t reorder_every = 0;  // every n-th datagram is held back behind the next one
    // The clock follows the real one: OpenSSL's DTLS timer and usrsctp's
    // retransmission checks read real time, so tests of lost handshake
    // flights and lost SCTP packets must let it pass.
    bool real_time = false;

    // One round: drains both sides, delivers what they sent; advances the clock when idle.
    void step() {
        bool moved = false;
        while (true) {
            auto out = peer_.poll_output();
            if (!out) {
                peer_failure = out.error();
                return;
            }
            if (auto* t = std::get_if<Transmit>(&*out)) {
                deliver(std::move(*t), true);
                moved = true;
            } else if (auto* e = std::get_if<Event>(&*out)) {
                events.push_back(std::move(*e));
            } else {
                peer_deadline_ = std::get<Deadline>(*out).at;
                break;
            }
        }
        while (auto t = host_.poll_transmit()) {
            deliver(std::move(*t), false);
            moved = true;
        }
        flush_held();
        if (!moved) {
            auto next = peer_deadline_;
            if (auto h = host_.deadline(); h && (!next || *h < *next)) next = h;
            if (real_time) {
                if (!real_start_) real_start_ = std::make_pair(vd_base::Clock::now(), now);
                auto wake = std::min(next.value_or(now + 5ms), now + 5ms);
                std::this_thread::sleep_for(std::max<vd_base::Duration>(wake - now, 1ms));
                now = std::max(now, real_start_->second + (vd_base::Clock::now() - real_start_->first));
            } else if (next && *next > now) {
                now = *next;
            } else {
                now += 1ms;
            }
            if (auto ok = peer_.handle_timeout(now); !ok) peer_failure = ok.error();
            host_.timeout(now);
        }
    }

    // Steps until the condition holds or the fake clock passes the limit.
    bool run_until(const std::function<bool()>& done, vd_base::Duration limit = 30s) {
        auto end = now + limit;
        while (!done()) {
            if (now > end || peer_failure) return done();
            step();
        }
        return true;
    }

    template <typename T>
    std::vector<T> take() {
        std::vector<T> found;
        std::vector<Event> rest;
        for (auto& e : events) {
            if (auto* t = std::get_if<T>(&e)) found.push_back(std::move(*t));
            else rest.push_back(std::move(e));
        }
        events = std::move(rest);
        return found;
    }

    template <typename T>
    bool has() const {
        for (const auto& e : events)
            if (std::holds_alternative<T>(e)) return true;
        return false;
    }

private:
    void deliver(Transmit t, bool to_host) {
        if (filter && !filter(t, to_host)) return;
        ++count_;
        if (reorder_every && count_ % reorder_every == 0 && !held_) {
            held_ = std::make_pair(std::move(t), to_host);
            return;
        }
        hand_over(t, to_host);
        flush_held();
    }

    void flush_held() {
        if (!held_) return;
        auto [t, to_host] = std::move(*held_);
        held_.reset();
        hand_over(t, to_host);
    }

    void hand_over(const Transmit& t, bool to_host) {
        if (to_host) {
            host_.handle(now, t);
        } else {
            Datagram d{Protocol::Udp, t.source, t.destination, t.contents};
            if (auto ok = peer_.handle_input(now, d); !ok) peer_failure = ok.error();
        }
    }

    Peer& peer_;
    TestHost& host_;
    std::optional<vd_base::Instant> peer_deadline_;
    std::optional<std::pair<Transmit, bool>> held_;
    std::optional<std::pair<vd_base::Instant, vd_base::Instant>> real_start_;  // (real, ours) when real time began
    std::size_t count_ = 0;
};

}  // namespace vd_rtc::testing
