#include "session_config.hpp"
#include "test_host.hpp"
#include "vd_rtc/peer.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <thread>

namespace vd_rtc {
namespace {

using namespace std::chrono_literals;
using testing::HostOptions;
using testing::Link;
using testing::TestHost;

const vd_net::SocketAddress our_address = *vd_net::SocketAddress::parse("127.0.0.1:50000");

std::vector<std::uint8_t> bytes_of(std::string_view text) { return {text.begin(), text.end()}; }

std::vector<std::uint8_t> pattern(std::size_t size, std::uint8_t seed) {
    std::vector<std::uint8_t> v(size);
    for (std::size_t i = 0; i < size; ++i) v[i] = static_cast<std::uint8_t>(seed + i * 7 + i / 251);
    return v;
}

// A peer answering a test host's offer, linked to it on a fake clock.
// usrsctp's clock is one for the process and never goes back, so each session
// of a test binary starts its fake clock past the ones before it.
vd_base::Instant fresh_start() {
    static int sessions = 0;
    return vd_base::Instant{} + 1000h * ++sessions;
}

struct Session {
    vd_base::Instant start = fresh_start();
    TestHost host;
    Peer peer;
    std::string answer;
    Link link;

    explicit Session(HostOptions options = {}, Config config = testing::session_config())
        : host(options, start), peer(*Peer::create(config, start)), link(peer, host, start) {
        EXPECT_TRUE(peer.add_local_candidate(Candidate::host(our_address)));
    }

    void answer_offer() {
        auto offer = Peer::read_offer(host.offer());
        ASSERT_TRUE(offer) << offer.error();
        auto text = peer.accept(*offer);
        ASSERT_TRUE(text) << text.error();
        answer = *text;
        host.take_answer(answer);
    }

    void connect() {
        answer_offer();
        ASSERT_TRUE(link.run_until([&] { return link.has<Connected>() && host.sctp_up(); }))
            << link.peer_failure.value_or("") << host.failure.value_or("");
    }

    ChannelId open(std::uint16_t stream, const std::string& label, std::uint8_t type = 0, std::uint32_t reliability = 0) {
        host.open_channel(stream, label, type, reliability);
        EXPECT_TRUE(link.run_until([&] { return link.has<ChannelOpen>(); }));
        auto opened = link.take<ChannelOpen>();
        EXPECT_EQ(opened.size(), 1u);
        EXPECT_EQ(opened.at(0).label, label);
        return opened.at(0).id;
    }

    std::vector<ChannelData> receive(std::size_t count) {
        std::vector<ChannelData> got;
        link.run_until([&] {
            for (auto& d : link.take<ChannelData>()) got.push_back(std::move(d));
            return got.size() >= count;
        });
        return got;
    }
};

TEST(Peer, connects_opens_a_channel_and_carries_messages_both_ways) {
    Session s;
    s.connect();
    auto states = s.link.take<IceStateChange>();
    ASSERT_GE(states.size(), 2u);
    EXPECT_EQ(states[0].state, IceState::Checking);
    EXPECT_EQ(states[1].state, IceState::Connected);
    auto added = s.link.take<MediaAdded>();
    ASSERT_EQ(added.size(), 1u);
    EXPECT_EQ(added[0].mid, "0");

    auto id = s.open(1, "input");
    EXPECT_EQ(id, 1);
    // Our DCEP ACK.
    ASSERT_TRUE(s.link.run_until([&] { return !s.host.received.empty(); }));
    EXPECT_EQ(s.host.received.front().ppid, 50u);
    EXPECT_EQ(s.host.received.front().data, std::vector<std::uint8_t>{0x02});
    s.host.received.clear();

    // Host to us: text, binary and both empty forms.
    s.host.send(1, 51, bytes_of("hello"));
    s.host.send(1, 53, pattern(3000, 1));
    std::uint8_t zero[] = {0};
    s.host.send(1, 56, zero);
    s.host.send(1, 57, zero);
    auto got = s.receive(4);
    ASSERT_EQ(got.size(), 4u);
    EXPECT_EQ(got[0].binary, false);
    EXPECT_EQ(got[0].data, bytes_of("hello"));
    EXPECT_EQ(got[1].binary, true);
    EXPECT_EQ(got[1].data, pattern(3000, 1));
    EXPECT_EQ(got[2].binary, false);
    EXPECT_TRUE(got[2].data.empty());
    EXPECT_EQ(got[3].binary, true);
    EXPECT_TRUE(got[3].data.empty());

    // Us to the host, with the PPIDs of RFC 8831.
    EXPECT_EQ(s.peer.write(id, false, bytes_of("{\"t\":\"k\"}")), WriteResult::Written);
    EXPECT_EQ(s.peer.write(id, true, pattern(5000, 2)), WriteResult::Written);
    EXPECT_EQ(s.peer.write(id, false, {}), WriteResult::Written);
    EXPECT_EQ(s.peer.write(id, true, {}), WriteResult::Written);
    ASSERT_TRUE(s.link.run_until([&] { return s.host.received.size() == 4; }));
    EXPECT_EQ(s.host.received[0].ppid, 51u);
    EXPECT_EQ(s.host.received[0].data, bytes_of("{\"t\":\"k\"}"));
    EXPECT_EQ(s.host.received[1].ppid, 53u);
    EXPECT_EQ(s.host.received[1].data, pattern(5000, 2));
    EXPECT_EQ(s.host.received[2].ppid, 56u);
    EXPECT_EQ(s.host.received[3].ppid, 57u);

    // Statistics name the pair in use.
    ASSERT_TRUE(s.link.run_until([&] { return s.link.has<PeerStats>(); }));
    auto stats = s.link.take<PeerStats>().back();
    EXPECT_EQ(stats.local, our_address);
    EXPECT_EQ(stats.remote, vd_net::SocketAddress::parse("127.0.0.1:40000"));
    EXPECT_GT(stats.bytes_received, 0u);
}

TEST(Peer, connects_with_what_other_hosts_send) {
    struct Case {
        std::string name;
        HostOptions options;
        enum { InOffer, TrickledBefore, TrickledAfter, Never } candidates;
    } cases[] = {
        {"candidates in the offer", {}, Case::InOffer},
        {"candidates trickled before the offer", {.candidates_in_offer = false}, Case::TrickledBefore},
        {"candidates trickled after the offer", {.candidates_in_offer = false}, Case::TrickledAfter},
        {"no candidates: the host is peer-reflexive", {.candidates_in_offer = false}, Case::Never},
        {"ice-lite host: we control and nominate", {.ice_lite = true}, Case::InOffer},
        {"host in the controlled role too: role conflict", {.controlled_too = true}, Case::InOffer},
        {"the older SCTP form", {.legacy_sctp = true}, Case::InOffer},
        {"host takes the DTLS client role: we are passive", {.setup = "active"}, Case::InOffer},
        {"host with an RSA certificate", {.rsa = true}, Case::InOffer},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Session s{c.options};
        auto host_candidate = Candidate::host(c.options.address).to_string();
        // Skipped without an error: a TCP and an mDNS candidate.
        EXPECT_TRUE(s.peer.add_remote_candidate("candidate:9 1 tcp 1518280447 127.0.0.1 9 typ host tcptype active"));
        if (c.candidates == Case::TrickledBefore) {
            ASSERT_TRUE(s.peer.add_remote_candidate("a=" + host_candidate));
        }
        s.answer_offer();
        EXPECT_TRUE(s.peer.add_remote_candidate("candidate:8 1 udp 2113937151 2f1e.local 5000 typ host"));
        if (c.candidates == Case::TrickledAfter) {
            ASSERT_TRUE(s.peer.add_remote_candidate(host_candidate));
        }
        ASSERT_TRUE(s.link.run_until([&] { return s.link.has<Connected>() && s.host.sctp_up(); }))
            << s.link.peer_failure.value_or("") << s.host.failure.value_or("");
        auto id = s.open(1, "sound");
        s.host.send(id, 53, pattern(100, 3));
        auto got = s.receive(1);
        ASSERT_EQ(got.size(), 1u);
        EXPECT_EQ(got[0].data, pattern(100, 3));
    }
}

TEST(Peer, a_certificate_that_does_not_match_the_offer_fails_the_connection) {
    Session s{{.wrong_fingerprint = true}};
    s.answer_offer();
    s.link.run_until([&] { return s.link.peer_failure.has_value(); });
    ASSERT_TRUE(s.link.peer_failure);
    EXPECT_EQ(*s.link.peer_failure, "DTLS: the host's certificate does not match the fingerprint in its offer");
    EXPECT_FALSE(s.link.has<Connected>());
    // The peer stays failed.
    auto out = s.peer.poll_output();
    ASSERT_FALSE(out);
    EXPECT_EQ(out.error(), *s.link.peer_failure);
    EXPECT_FALSE(s.host.sctp_up());
}

TEST(Peer, messages_survive_loss_and_reordering) {
    Session s;
    // On the real clock (see Link::real_time): 15% of datagrams lost from the
    // first one on, handshakes included, and every third turned around.
    s.link.real_time = true;
    s.link.reorder_every = 3;
    std::mt19937 random{7};
    std::size_t dropped = 0;
    s.link.filter = [&](const Transmit&, bool) {
        bool pass = std::uniform_int_distribution<int>(0, 99)(random) >= 15;
        dropped += pass ? 0 : 1;
        return pass;
    };
    s.answer_offer();
    ASSERT_TRUE(s.link.run_until([&] { return s.link.has<Connected>() && s.host.sctp_up(); }, 20s))
        << s.link.peer_failure.value_or("");
    auto id = s.open(1, "clipboard");
    std::vector<std::vector<std::uint8_t>> sent;
    for (int i = 0; i < 40; ++i) {
        sent.push_back(pattern(1 + static_cast<std::size_t>(i) * 997 % 20000, static_cast<std::uint8_t>(i)));
        ASSERT_EQ(s.peer.write(id, true, sent.back()), WriteResult::Written);
        ASSERT_TRUE(s.host.send(id, 53, sent.back()));
    }
    ASSERT_TRUE(s.link.run_until([&] { return s.host.received.size() >= sent.size() + 1; }, 30s))
        << s.link.peer_failure.value_or("") << " received " << s.host.received.size();
    auto got = s.receive(sent.size());
    ASSERT_EQ(got.size(), sent.size());
    for (std::size_t i = 0; i < sent.size(); ++i) {
        EXPECT_EQ(got[i].data, sent[i]) << i;
        EXPECT_EQ(s.host.received[i + 1].data, sent[i]) << i;  // after the DCEP ACK
    }
    EXPECT_GT(dropped, 10u);
}

TEST(Peer, a_dead_path_becomes_disconnected_through_consent) {
    Session s;
    bool cut = false;
    std::size_t sent_after_expiry = 0;
    bool expired = false;
    s.link.filter = [&](const Transmit&, bool to_host) {
        if (expired && to_host) ++sent_after_expiry;
        return !cut || to_host;
    };
    s.connect();
    s.link.take<IceStateChange>();
    auto cut_at = s.link.now;
    cut = true;
    ASSERT_TRUE(s.link.run_until([&] { return s.link.has<IceStateChange>(); }, 20s));
    auto changes = s.link.take<IceStateChange>();
    EXPECT_EQ(changes[0].state, IceState::Disconnected);
    // Later than the session's 5 s silence rule, whenever the last consent answer came.
    EXPECT_GE(s.link.now - cut_at, 6s);
    EXPECT_LE(s.link.now - cut_at, 9s);
    // Consent coming back restores the state.
    cut = false;
    ASSERT_TRUE(s.link.run_until([&] { return s.link.has<IceStateChange>(); }, 10s));
    EXPECT_EQ(s.link.take<IceStateChange>()[0].state, IceState::Connected);
    // And a path dead for 30 s loses consent for good.
    cut = true;
    ASSERT_TRUE(s.link.run_until([&] {
        for (auto& c : s.link.take<IceStateChange>())
            if (c.state == IceState::Failed) return true;
        return false;
    }, 40s));
    // Without consent nothing more goes out (RFC 7675), data channel writes included.
    expired = true;
    (void)s.peer.write(1, false, bytes_of("x"));
    auto until = s.link.now + 5s;
    s.link.run_until([&] { return s.link.now > until; }, 10s);
    EXPECT_EQ(sent_after_expiry, 0u);
}

TEST(Peer, honours_the_message_size_each_side_advertises) {
    Session s{{.max_message_size = std::nullopt}};  // RFC 8841: 64 KiB when absent
    s.connect();
    EXPECT_EQ(s.peer.remote_max_message_size(), 65536u);
    auto id = s.open(1, "files");
    auto refused = s.peer.write(id, true, pattern(65537, 1));
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), "a message of 65537 bytes is longer than the host takes (65536 bytes)");
    EXPECT_EQ(s.peer.write(id, true, pattern(65536, 2)), WriteResult::Written);
    ASSERT_TRUE(s.link.run_until([&] { return s.host.received.size() == 2; }));
    EXPECT_EQ(s.host.received[1].data, pattern(65536, 2));

    // We take up to the 262144 bytes we advertise; past that a message is dropped, and the next still comes.
    s.host.send(id, 53, pattern(262144, 3));
    s.host.send(id, 53, pattern(262145, 4));
    s.host.send(id, 51, bytes_of("after"));
    auto got = s.receive(2);
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[0].data, pattern(262144, 3));
    EXPECT_EQ(got[1].data, bytes_of("after"));
}

TEST(Peer, writes_past_the_send_buffer_limit_are_not_written) {
    Session s;
    s.connect();
    auto a = s.open(1, "clipboard");
    auto b = s.open(3, "files");
    s.link.run_until([&] { return s.host.received.size() == 2; });
    // Nothing is delivered while writing, so nothing is acknowledged.
    auto message = pattern(64 * 1024, 9);
    int written = 0;
    while (true) {
        auto r = s.peer.write(written % 2 ? b : a, true, message);
        ASSERT_TRUE(r) << r.error();
        if (*r == WriteResult::NotWritten) break;
        ++written;
        ASSERT_LE(written, 100);
    }
    EXPECT_EQ(written, 16);
    EXPECT_EQ(s.peer.buffered_amount(), 16u * 64 * 1024);
    EXPECT_EQ(s.peer.buffered_amount(a), 8u * 64 * 1024);
    EXPECT_EQ(s.peer.buffered_amount(b), 8u * 64 * 1024);
    ASSERT_TRUE(s.link.run_until([&] { return s.peer.buffered_amount() == 0; })) << s.peer.buffered_amount();
    EXPECT_EQ(s.peer.buffered_amount(a), 0u);
    EXPECT_EQ(s.peer.write(a, true, message), WriteResult::Written);
    ASSERT_TRUE(s.link.run_until([&] { return s.host.received.size() == 2 + 17; }));
}

TEST(Peer, honours_the_hosts_ordering_and_closes_by_stream_reset) {
    Session s;
    s.connect();
    auto ordered = s.open(1, "input");
    auto unordered = s.open(3, "cursor", 0x81, 0);  // unordered, no retransmission
    auto info = s.peer.channel(unordered);
    ASSERT_TRUE(info);
    EXPECT_FALSE(info->ordered);
    EXPECT_EQ(info->max_retransmits, 0);
    EXPECT_TRUE(s.peer.channel(ordered)->ordered);
    s.link.run_until([&] { return s.host.received.size() == 2; });
    s.host.received.clear();
    ASSERT_EQ(s.peer.write(ordered, false, bytes_of("a")), WriteResult::Written);
    ASSERT_EQ(s.peer.write(unordered, false, bytes_of("b")), WriteResult::Written);
    ASSERT_TRUE(s.link.run_until([&] { return s.host.received.size() == 2; }));
    for (const auto& m : s.host.received) EXPECT_EQ(m.unordered, m.stream == unordered) << m.stream;

    s.host.close_channel(ordered);
    ASSERT_TRUE(s.link.run_until([&] { return s.link.has<ChannelClosed>(); }));
    EXPECT_EQ(s.link.take<ChannelClosed>()[0].id, ordered);
    // Our side of the stream is reset too, which completes the close.
    ASSERT_TRUE(s.link.run_until([&] { return !s.host.resets.empty(); }));
    EXPECT_EQ(s.host.resets[0], ordered);
    EXPECT_FALSE(s.peer.channel(ordered));
    EXPECT_FALSE(s.peer.write(ordered, false, bytes_of("late")));
    EXPECT_EQ(s.peer.write(unordered, false, bytes_of("still")), WriteResult::Written);
}

TEST(Peer, retransmits_a_lost_handshake_flight_on_its_timer) {
    // OpenSSL times DTLS retransmission on its own clock, so this one runs on the real clock.
    Session s;
    int dtls_seen = 0;
    s.link.filter = [&](const Transmit& t, bool) {
        return classify_datagram(t.contents) != DatagramKind::Dtls || ++dtls_seen > 1;
    };
    s.link.real_time = true;
    s.answer_offer();
    s.link.run_until([&] { return s.link.has<Connected>() && s.host.sctp_up(); }, 10s);
    EXPECT_TRUE(s.link.has<Connected>()) << s.link.peer_failure.value_or("");
    EXPECT_GT(dtls_seen, 1);
}

TEST(Peer, sends_a_dropped_early_flight_again_within_a_hundred_ms) {
    // Hosts whose DTLS is not listening when our first flight arrives: one
    // that starts DTLS 40 ms after its ICE has a pair, and one that is the
    // DTLS client and loses our first answer flight.
    struct Case {
        const char* name;
        HostOptions options;
        bool drop_first_flight;
    };
    HostOptions late;
    late.dtls_start_delay = 40ms;
    HostOptions client;
    client.setup = "active";
    for (const auto& c : {Case{"late DTLS server", late, false}, Case{"DTLS client losing our first flight", client, true}}) {
        SCOPED_TRACE(c.name);
        Session s(c.options);
        std::vector<vd_base::Instant> sent;  // when our DTLS datagrams left
        s.link.filter = [&](const Transmit& t, bool to_host) {
            if (!to_host || classify_datagram(t.contents) != DatagramKind::Dtls) return true;
            sent.push_back(s.link.now);
            return !c.drop_first_flight || s.link.now != sent.front();
        };
        s.connect();
        ASSERT_TRUE(s.link.has<Connected>());
        ASSERT_FALSE(sent.empty());
        const auto first = sent.front();
        auto again = std::find_if(sent.begin(), sent.end(), [&](auto at) { return at > first; });
        ASSERT_NE(again, sent.end());
        EXPECT_LE(*again - first, 100ms);
        EXPECT_LE(s.link.now - first, 200ms);
        if (c.options.dtls_start_delay) {
            EXPECT_GT(s.host.dtls_dropped, 0u);
        }
    }
}

TEST(Peer, from_dtls_done_to_the_first_message_nothing_waits_for_a_timer) {
    // The association, the host's channel and its first message, each
    // acknowledged, all at the instant DTLS is done: the fake clock moves only
    // when both sides wait for a timer.
    Session s;
    s.answer_offer();
    ASSERT_TRUE(s.link.run_until([&] { return s.link.has<Connected>(); }));
    const auto dtls_done = s.link.now;
    auto waited_ms = [&] { return std::chrono::duration<double, std::milli>(s.link.now - dtls_done).count(); };
    ASSERT_TRUE(s.link.run_until([&] { return s.host.sctp_up(); }));
    EXPECT_EQ(waited_ms(), 0.0);
    s.host.open_channel(1, "input");
    ASSERT_TRUE(s.link.run_until([&] { return s.link.has<ChannelOpen>() && !s.host.received.empty(); }));
    s.host.send(1, 51, bytes_of("hello"));
    ASSERT_TRUE(s.link.run_until([&] { return s.link.has<ChannelData>() && s.host.unacknowledged() == 0; }));
    EXPECT_EQ(waited_ms(), 0.0);
}

TEST(Peer, a_lost_sctp_handshake_packet_goes_again_after_three_round_trips_not_a_second) {
    // Our INIT and our answer to the host's INIT are lost: our INIT goes
    // again on the time-out the path's round trip sets (at least 200 ms),
    // where usrsctp's own first one is a second.
    Session s;
    int dropped = 0;
    s.link.filter = [&](const Transmit& t, bool to_host) {
        constexpr std::uint8_t application_data = 23;
        const bool ours = to_host && !t.contents.empty() && t.contents[0] == application_data;
        return !(ours && dropped < 2 && ++dropped);
    };
    s.answer_offer();
    ASSERT_TRUE(s.link.run_until([&] { return s.link.has<Connected>(); }));
    const auto dtls_done = s.link.now;
    ASSERT_TRUE(s.link.run_until([&] { return s.link.has<Connected>() && s.host.sctp_up(); }, 5s));
    EXPECT_EQ(dropped, 2);
    // usrsctp's timers count whole milliseconds of the clock it is given, so
    // one can come due up to a millisecond before its time in ours.
    EXPECT_GE(s.link.now - dtls_done, 199ms);
    EXPECT_LT(s.link.now - dtls_done, 400ms);
}

// Carries packets between two associations until neither has any.
void shuttle(vd_base::Instant now, SctpAssociation& a, SctpAssociation& b) {
    for (bool moved = true; moved;) {
        moved = false;
        while (auto p = a.poll_packet()) moved = (b.handle_packet(now, *p), true);
        while (auto p = b.poll_packet()) moved = (a.handle_packet(now, *p), true);
    }
}

TEST(Peer, sctp_output_made_in_another_sessions_call_wakes_its_owner) {
    // usrsctp runs every association's timers in whichever owner's call
    // advances its clock: our acknowledgement, made in another session's
    // call, must not wait for our own next deadline.
    auto now = fresh_start();
    int woken = 0;
    SctpAssociation ours(5000, 5000, 1 << 20, 1 << 20, [&] { ++woken; });
    SctpAssociation host(5000, 5000, 1 << 20, 1 << 20);
    SctpAssociation other(5000, 5000, 1 << 20, 1 << 20);  // another session's, unanswered
    ASSERT_TRUE(ours.start(now));
    ASSERT_TRUE(host.start(now));
    ASSERT_TRUE(other.start(now));
    shuttle(now, ours, host);
    ASSERT_EQ(ours.state(), SctpState::Established);
    // Past the set-up's prompt acknowledgements, one message waits for our delayed one.
    now += 2s;
    ours.handle_timeout(now);
    host.handle_timeout(now);
    shuttle(now, ours, host);
    // (usrsctp acknowledges the very first packet of data at once.)
    for (auto text : {"first", "second"}) {
        ASSERT_EQ(host.send(1, 51, {}, bytes_of(text)), true);
        shuttle(now, ours, host);
        ASSERT_TRUE(ours.poll_message());
    }
    ASSERT_GT(host.unacknowledged(), 0u);
    EXPECT_EQ(woken, 0) << "our own calls need no wake";

    other.handle_timeout(now + 100ms);
    EXPECT_EQ(woken, 1);
    auto acknowledgement = ours.poll_packet();
    ASSERT_TRUE(acknowledgement);
    host.handle_packet(now + 100ms, *acknowledgement);
    EXPECT_EQ(host.unacknowledged(), 0u);
}

TEST(Peer, connects_past_thousands_of_worse_candidates_offered_first) {
    Session s{{.junk_candidates = 3000}};
    s.connect();
    EXPECT_TRUE(s.link.has<Connected>());
    EXPECT_LE(s.link.now - s.start, 1s);
}

TEST(Peer, sessions_on_their_own_threads_keep_their_own_traffic) {
    // usrsctp is one stack for the process: each session's packets must reach
    // its own DTLS, whichever thread's call made usrsctp emit them.
    constexpr int sessions = 3;
    constexpr int messages = 40;
    std::vector<std::string> failures(sessions);
    std::vector<std::thread> threads;
    std::vector<std::unique_ptr<Session>> all;
    for (int i = 0; i < sessions; ++i) all.push_back(std::make_unique<Session>());
    for (int i = 0; i < sessions; ++i) {
        threads.emplace_back([&, i] {
            auto& s = *all[static_cast<std::size_t>(i)];
            s.link.real_time = true;  // one process-wide usrsctp clock: the real one
            s.answer_offer();
            if (!s.link.run_until([&] { return s.link.has<Connected>() && s.host.sctp_up(); }, 20s)) {
                failures[static_cast<std::size_t>(i)] = "no connection";
                return;
            }
            s.host.open_channel(1, "files");
            s.link.run_until([&] { return s.link.has<ChannelOpen>(); }, 10s);
            for (int m = 0; m < messages; ++m) {
                auto tag = bytes_of(fmt::format("session {} message {}", i, m));
                if (s.peer.write(1, false, tag) != WriteResult::Written) failures[static_cast<std::size_t>(i)] = "not written";
                s.host.send(1, 51, tag);
                s.link.step();
            }
            auto got = s.receive(messages);
            s.link.run_until([&] { return s.host.received.size() >= messages + 1; }, 20s);
            for (int m = 0; m < messages; ++m) {
                auto tag = bytes_of(fmt::format("session {} message {}", i, m));
                if (static_cast<int>(got.size()) <= m || got[static_cast<std::size_t>(m)].data != tag ||
                    static_cast<int>(s.host.received.size()) <= m + 1 || s.host.received[static_cast<std::size_t>(m) + 1].data != tag)
                    failures[static_cast<std::size_t>(i)] = fmt::format("message {} lost or misrouted", m);
            }
        });
    }
    for (auto& t : threads) t.join();
    for (int i = 0; i < sessions; ++i) EXPECT_EQ(failures[static_cast<std::size_t>(i)], "") << "session " << i;
}

TEST(Peer, answers_once_and_keeps_its_answer) {
    Session s;
    s.answer_offer();
    auto again = s.peer.accept(*Peer::read_offer(s.host.offer()));
    ASSERT_FALSE(again);
    EXPECT_EQ(again.error(), "an offer was already answered");
    EXPECT_FALSE(s.peer.add_local_candidate(Candidate::host(*vd_net::SocketAddress::parse("127.0.0.1:50001"))));
    EXPECT_FALSE(s.peer.request_keyframe("0"));
    EXPECT_FALSE(s.peer.has_sender("0"));
}

TEST(Peer, sorts_datagrams_as_rfc7983_does) {
    struct Case {
        std::vector<std::uint8_t> bytes;
        DatagramKind kind;
    } cases[] = {
        {{}, DatagramKind::Other},
        {{0x00, 0x01}, DatagramKind::Other},  // too short for STUN
        {{22, 0xfe, 0xfd}, DatagramKind::Dtls},
        {{63}, DatagramKind::Dtls},
        {{64}, DatagramKind::Other},  // TURN channel data
        {{0x80, 0x60}, DatagramKind::Rtp},
        {{0xbf}, DatagramKind::Rtp},
        {{0xc0}, DatagramKind::Other},
        {{16}, DatagramKind::Other},  // ZRTP
    };
    for (const auto& c : cases) EXPECT_EQ(classify_datagram(c.bytes), c.kind) << (c.bytes.empty() ? -1 : c.bytes[0]);
    std::vector<std::uint8_t> binding(20, 0);
    binding[1] = 1;
    binding[4] = 0x21, binding[5] = 0x12, binding[6] = 0xa4, binding[7] = 0x42;
    EXPECT_EQ(classify_datagram(binding), DatagramKind::Stun);
}

}  // namespace
}  // namespace vd_rtc
