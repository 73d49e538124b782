// The session before its loop: the wait for the offer, the local address
// choice and the answer, against a scripted host on signalling.

#include "fake_session.hpp"

#include "../src/text.hpp"
#include "vd_session/viewer.hpp"
#include "vd_session/viewer/answer.hpp"

#include "vd_base/log.hpp"
#include "vd_base/thread.hpp"
#include "vd_testsupport/net.hpp"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <regex>

namespace vd_session::viewer {
namespace {

using namespace std::chrono_literals;
using testing::FakeSignalling;
using testing::RecordingSink;
using vd_proto::input::InputEvent;
using E = SessionEvent;
using M = SignalMessage;

// A browser-like offer: VP8 and H.264 in three profiles, an audio section, data channels.
std::string offer_text(const std::string& candidates = "") {
    // The three media sections repeat the same ICE and DTLS lines, as they are bundled onto one
    // transport.
    const std::string transport =
        "a=ice-ufrag:hostufrag\r\na=ice-pwd:hostpassword0123456789ab\r\n"
        "a=fingerprint:sha-256 "
        "AB:CD:EF:01:23:45:67:89:AB:CD:EF:01:23:45:67:89:AB:CD:EF:01:23:45:67:89:AB:CD:EF:01:23:45:67:89\r\n"
        "a=setup:actpass\r\n";
    // The numbers matter to the answer test: 96 and 97 are VP8 and its retransmission, 100 to 105
    // are the three H.264 profiles, each followed by its own, and 111 is Opus. `candidates` lands
    // at the end of the video section, so each line passed in must end with CRLF.
    return "v=0\r\no=- 1234 1 IN IP4 127.0.0.1\r\ns=-\r\nt=0 0\r\na=group:BUNDLE 0 1 2\r\n"
           "m=video 9 UDP/TLS/RTP/SAVPF 96 97 100 101 102 103 104 105\r\nc=IN IP4 0.0.0.0\r\n" +
           transport +
           "a=mid:0\r\na=sendonly\r\na=rtcp-mux\r\n"
           "a=rtpmap:96 VP8/90000\r\na=rtpmap:97 rtx/90000\r\na=fmtp:97 apt=96\r\n"
           "a=rtpmap:100 H264/90000\r\na=rtcp-fb:100 nack\r\na=rtcp-fb:100 nack pli\r\n"
           "a=fmtp:100 level-asymmetry-allowed=1;packetization-mode=1;profile-level-id=640c34\r\n"
           "a=rtpmap:101 rtx/90000\r\na=fmtp:101 apt=100\r\n"
           "a=rtpmap:102 H264/90000\r\na=fmtp:102 level-asymmetry-allowed=1;packetization-mode=1;profile-level-id=42e034\r\n"
           "a=rtpmap:103 rtx/90000\r\na=fmtp:103 apt=102\r\n"
           "a=rtpmap:104 H264/90000\r\na=fmtp:104 level-asymmetry-allowed=1;packetization-mode=1;profile-level-id=4d0034\r\n"
           "a=rtpmap:105 rtx/90000\r\na=fmtp:105 apt=104\r\n" +
           candidates +
           "m=audio 9 UDP/TLS/RTP/SAVPF 111\r\nc=IN IP4 0.0.0.0\r\n" + transport +
           "a=mid:1\r\na=sendrecv\r\na=rtcp-mux\r\na=rtpmap:111 opus/48000/2\r\n"
           "m=application 9 UDP/DTLS/SCTP webrtc-datachannel\r\nc=IN IP4 0.0.0.0\r\n" +
           transport + "a=mid:2\r\na=sctp-port:5000\r\n";
}

TEST(LocalAddress, FirstQualifyingRemoteCandidateOrTheFallbacks) {
    const auto tailnet = vd_net::IpAddress::v4(100, 64, 0, 7);
    const auto loopback = vd_net::IpAddress::v4(127, 0, 0, 1);
    // Stands in for the tool, so the choice does not depend on what is installed on the machine.
    const TailscaleLookup tailscale = [&] { return std::optional{tailnet}; };
    struct Case {
        const char* what;
        // Remote candidates can come from two places: lines inside the offer, or ice messages that
        // arrived ahead of it, held in `pending`.
        std::string sdp;
        std::deque<Ice> pending;
        std::optional<vd_net::IpAddress> given;
        vd_net::IpAddress chosen;
    };
    const std::vector<Case> cases{
        {"given", offer_text("a=candidate:1 1 udp 1 127.0.0.9 5 typ host\r\n"), {}, vd_net::IpAddress::v4(10, 1, 2, 3),
         vd_net::IpAddress::v4(10, 1, 2, 3)},
        {"an offer line, UDP in capitals", offer_text("a=candidate:1 1 UDP 2130706431 127.0.0.9 5000 typ host\r\n"), {},
         {}, loopback},
        {"an early ice message", offer_text(), {{"candidate:1 1 udp 1 127.0.0.9 5 typ host", "0", 0}}, {}, loopback},
        {"tcp does not qualify", offer_text("a=candidate:1 1 tcp 1 127.0.0.9 5 typ host tcptype passive\r\n"), {}, {},
         tailnet},
        {"IPv6 does not qualify", offer_text("a=candidate:1 1 udp 1 ::1 5 typ host\r\n"), {}, {}, tailnet},
        {"a host name does not qualify", offer_text(), {{"candidate:1 1 udp 1 host.local 5 typ host", "0", 0}}, {},
         tailnet},
        {"too few fields", offer_text(), {{"candidate:1 1 udp 1 127.0.0.9", "0", 0}}, {}, tailnet},
        {"nothing: the signalling peer is loopback, so Tailscale", offer_text(), {}, {}, tailnet},
    };
    for (const auto& c : cases)
        EXPECT_EQ(choose_local_ip(c.sdp, c.pending, c.given, loopback, tailscale), c.chosen) << c.what;

    // Without Tailscale a loopback peer leaves the route to the internet, when there is one.
    const auto routed = net::route_source(vd_net::IpAddress::v4(1, 1, 1, 1));
    // The expected value asks the machine for its own route, so the case also holds offline, where
    // there is none and loopback remains.
    EXPECT_EQ(choose_local_ip(offer_text(), {}, {}, loopback, {}), routed.value_or(loopback));
}

TEST(Answer, ListsOnlyH264FromThePayloadTypesConfigured) {
    FakeSignalling signalling;
    net::NetWaker waker;
    // The empty list stands for no early ice messages. Loopback as local address keeps the case
    // off the real network.
    auto state = accept_offer(signalling, offer_text(), {}, vd_net::IpAddress::v4(127, 0, 0, 1), waker, nullptr);
    ASSERT_TRUE(state) << state.error().text;
    ASSERT_EQ(signalling.sent.size(), 1u) << "without relays the answer carries the candidates";
    const auto& answer = std::get<M::Answer>(signalling.sent[0].kind).sdp;
    std::smatch m;
    std::vector<int> payload_types;
    // Each round goes on from the end of the last match. Group 1 is the payload type, group 2 the
    // codec name up to the slash.
    for (auto it = answer.cbegin(); std::regex_search(it, answer.cend(), m, std::regex{R"(a=rtpmap:(\d+) (\S+)/)"});
         it = m.suffix().first) {
        payload_types.push_back(std::stoi(m[1]));
        EXPECT_TRUE(m[2] == "H264" || m[2] == "rtx") << m[2];
        // 100 to 105 are the H.264 entries of the offer with their retransmissions, so VP8 at 96
        // and Opus at 111 would both fail here.
        EXPECT_GE(payload_types.back(), 100);
        EXPECT_LE(payload_types.back(), 105);
    }
    // Without this, an answer that lists no codec at all would pass the loop unchecked.
    EXPECT_FALSE(payload_types.empty()) << answer;
    EXPECT_NE(answer.find("a=candidate:"), std::string::npos);
    // The space after the address ties the match to a candidate line, where a port follows; in the
    // `o=` and `c=` lines the address ends the line.
    EXPECT_NE(answer.find(" 127.0.0.1 "), std::string::npos);
    for (const char* profile : {"640c34", "42e034", "4d0034"}) EXPECT_NE(answer.find(profile), std::string::npos) << profile;
}

TEST(Answer, AnOfferThatCannotBeReadFailsTheSession) {
    FakeSignalling signalling;
    net::NetWaker waker;
    auto state = accept_offer(signalling, "v=0\r\nthis is no offer\r\n", {}, vd_net::IpAddress::v4(127, 0, 0, 1), waker, nullptr);
    ASSERT_FALSE(state);
    EXPECT_TRUE(state.error().failed);
    EXPECT_TRUE(state.error().text.starts_with("bad offer: ")) << state.error().text;
    // `accept_offer` only reports the failure. The bye to the host is sent by its caller, as the
    // case of the bad offer further down shows.
    EXPECT_TRUE(signalling.sent.empty());
}

// Runs the signalled part of a session on the test's own thread. Nothing else feeds it, so host
// messages and window commands are queued before `run`, or from the `on_wait` hook during it.
// Signalling, sink and channel belong to the fixture, so what one run leaves unread is there for
// the next run in the same case.
class BeforeTheOffer : public ::testing::Test {
protected:
    // `start` is the instant the limit for the offer counts from and `now` is the clock the
    // session reads; a case that sets one of them by hand need not wait in real time.
    SessionEnd run(vd_base::Instant start = vd_base::Clock::now(), const Now& now = vd_base::Clock::now) {
        return run_signalled(signalling, sink, SessionTarget{"127.0.0.1:1", vd_net::IpAddress::v4(127, 0, 0, 1)}, receiver,
                             waker, nullptr, start, now);
    }
    void command(SessionCommand::Kind k) { commands.send(SessionCommand{std::move(k)}); }

    FakeSignalling signalling;
    RecordingSink sink;
    net::NetWaker waker;
    // Must be declared before the two references below, which bind to the halves of this pair.
    decltype(vd_base::channel<SessionCommand>()) channel = vd_base::channel<SessionCommand>();
    vd_base::Sender<SessionCommand>& commands = channel.first;
    vd_base::Receiver<SessionCommand>& receiver = channel.second;
};

TEST_F(BeforeTheOffer, SignalGoesOutAtOnceOtherCommandsAreDroppedAndCloseEnds) {
    signalling.from_host(M{M::Welcome{"Studio", "ann@example.com", vd_proto::signal::MicState::Ready}});
    signalling.from_host(M{M::HostFeatures{vd_proto::signal::Features{}.set(vd_proto::signal::Feature::View)}});
    signalling.from_host(M{M::Displays{{{1, "Main", 1920, 1080, true}}, 1}});
    signalling.from_host(M{M::Curtain{true, std::nullopt}});
    signalling.from_host(M{M::Ice{"candidate:1 1 udp 1 127.0.0.9 5 typ host", "0", 0}});
    // Queued together, the four commands show three rules: a signal is sent on even before an
    // offer, input is dropped as there is nowhere to send it yet, and what stands behind the Close
    // is not carried out.
    command(SessionCommand::Signal{M{M::View{1280, 720}}});
    command(SessionCommand::Input{InputEvent{InputEvent::KeyDown{"KeyA"}}});
    command(SessionCommand::Close{});
    command(SessionCommand::Signal{M{M::Display{2}}});
    // The host's messages are in the queue as well, yet the Close decides how the run ends.
    EXPECT_EQ(run(), SessionEnd::disconnected());
    ASSERT_EQ(signalling.sent.size(), 1u) << "nothing after the Close, and no bye before the offer";
    EXPECT_EQ(signalling.sent[0], (M{M::View{1280, 720}}));

    // The host's greeting, read before the Close on the next round, is not lost either.
    signalling.from_host(M{M::Bye{}});
    EXPECT_EQ(run(), SessionEnd::other_side_left());
    // The sink collects over both runs, so exactly one Welcome means that it was neither lost to
    // the Close nor reported twice.
    ASSERT_EQ(sink.all<E::Welcome>().size(), 1u);
    EXPECT_EQ(sink.all<E::Welcome>()[0].host, "Studio");
    EXPECT_EQ(sink.all<E::Welcome>()[0].mic, vd_proto::signal::MicState::Ready);
    EXPECT_EQ(sink.all<E::Features>().size(), 1u);
    EXPECT_EQ(sink.all<E::Displays>()[0].displays[0].name, "Main");
    EXPECT_EQ(sink.all<E::PassThrough>().size(), 1u);
}

TEST_F(BeforeTheOffer, EndsByTheHostsWordOrTheOfferLimit) {
    signalling.from_host(M{M::Error{"This computer does not accept viewers"}});
    // The host's words are passed on unchanged as a refusal.
    EXPECT_EQ(run(), SessionEnd::refused("This computer does not accept viewers"));
    signalling.incoming.push_back(std::unexpected(vd_signal::SignalError::io("reset by peer")));
    // A broken link counts as a lost connection, the kind of end that is retried, while a refusal
    // by the signalling service just below does not.
    EXPECT_EQ(run(), SessionEnd::connection_lost("signaling: reset by peer"));
    signalling.incoming.push_back(std::unexpected(vd_signal::SignalError::refused("Sign in again.")));
    EXPECT_EQ(run(), SessionEnd::refused("Sign in again."));
    // The 15 s count from before the connect.
    signalling.from_host(M{M::Offer{offer_text()}});
    // The limit was passed 1 ms before the run began, so even an offer that is already waiting
    // gets no answer.
    EXPECT_EQ(run(vd_base::Clock::now() - 15s - 1ms), SessionEnd::connection_lost("no offer from the host"));
    EXPECT_TRUE(signalling.sent.empty());
}

TEST_F(BeforeTheOffer, AWindowThatHasGoneEndsItAtOnceAndNothingIsAnswered) {
    {
        // Moves the sender out of the fixture and destroys it at the end of the block. That closes
        // the channel, which the session treats like a Close.
        auto gone = std::move(commands);
    }
    signalling.from_host(M{M::Offer{offer_text()}});
    EXPECT_EQ(run(), SessionEnd::disconnected());
    EXPECT_TRUE(signalling.sent.empty()) << "no answer for a session nobody sees";
    // Commands are looked at before signalling is read, so the end comes first although the offer
    // was there.
    EXPECT_EQ(signalling.incoming.size(), 1u) << "the offer was never read";
}

TEST_F(BeforeTheOffer, CloseEndsItWithinOnePollOnTheSessionsClock) {
    // A clock that moves only when the session waits: the hook adds the time each wait asked for,
    // so the case takes no real time and has exact numbers.
    vd_base::Instant clock = vd_base::Instant{} + 1h;
    const auto start = clock;
    std::optional<vd_base::Instant> closed_at;
    int polls = 0;
    signalling.on_wait = [&](vd_base::Duration waited) {
        clock += waited;
        // The Close arrives during the third wait, after the clock has moved on, so the difference
        // measured below starts when the wait is over.
        if (++polls == 3) {
            closed_at = clock;
            command(SessionCommand::Close{});
            command(SessionCommand::Input{InputEvent{InputEvent::KeyDown{"KeyA"}}});
        }
    };
    EXPECT_EQ(run(start, [&] { return clock; }), SessionEnd::disconnected());
    ASSERT_TRUE(closed_at);
    // 250 ms is the longest the session may take to notice a Close.
    EXPECT_LE(clock - *closed_at, 250ms);
    EXPECT_TRUE(signalling.sent.empty()) << "the input was dropped";
}

TEST_F(BeforeTheOffer, IceBeforeTheOfferReachesTheStackInOrder) {
    // Three different addresses, so that a candidate lost or out of order shows in the comparison.
    const std::vector<std::string> early{"candidate:1 1 udp 2130706431 127.0.0.7 4001 typ host",
                                         "candidate:2 1 udp 2130706431 127.0.0.8 4002 typ host",
                                         "candidate:3 1 udp 1694498815 127.0.0.9 4003 typ srflx raddr 0.0.0.0 rport 0"};
    for (const auto& c : early) signalling.from_host(M{M::Ice{c, "0", 0}});
    signalling.from_host(M{M::Offer{offer_text()}});
    // The loop hands the candidates over before it reads the window's commands: a Close sent with the offer ends it after.
    signalling.on_wait = [&](vd_base::Duration) {
        // One message left means that the three ice messages have been taken and only the offer is
        // still to come.
        if (signalling.incoming.size() == 1) command(SessionCommand::Close{});
    };
    std::vector<std::string> lines;
    // The order is read from the log, as the stack is a real one here and keeps no list to ask.
    // The level is raised so that the lines on remote candidates get through.
    vd_base::log::set_max_level(vd_base::log::Level::Debug);
    vd_base::log::set_sink([&](const vd_base::log::Record& r) {
        // "remote candidate " has 17 characters; what follows is the candidate as the host sent
        // it.
        if (r.message.starts_with("remote candidate ")) lines.emplace_back(r.message.substr(17));
    });
    const auto end = run();
    // The sink refers to `lines` and is shared by the whole process, so it is removed before any
    // check and before `lines` goes away.
    vd_base::log::set_sink({});
    vd_base::log::set_max_level(vd_base::log::Level::Info);
    EXPECT_EQ(end, SessionEnd::disconnected());
    EXPECT_EQ(lines, early);
    EXPECT_TRUE(signalling.said("answer"));
}

TEST_F(BeforeTheOffer, ABadOfferSaysByeAndFails) {
    // Only a version line, so reading it fails after the offer has been received.
    signalling.from_host(M{M::Offer{"v=0\r\n"}});
    const auto end = run();
    EXPECT_EQ(end.kind, SessionEnd::Kind::Failed);
    EXPECT_TRUE(end.text.starts_with("bad offer: ")) << end.text;
    // Once an offer has come the host is told of the end, unlike a Close before the offer, which
    // sends no bye.
    EXPECT_TRUE(signalling.said("bye"));
}

// The sink hears everything on the session thread and `Ended` last.
class ThreadSink final : public EventSink {
public:
    // The sink owns the sender, so destroying the sink closes the channel. The receiver uses that
    // to tell that the sink is gone.
    explicit ThreadSink(vd_base::Sender<std::pair<std::string, SessionEvent>> out) : out_(std::move(out)) {}
    // The thread name is taken here, on the thread that delivers the event. A failed send is
    // ignored, as it only means that the test has stopped listening.
    void on_session_event(SessionEvent e) override { (void)out_.send({vd_base::current_thread_name(), std::move(e)}); }

private:
    vd_base::Sender<std::pair<std::string, SessionEvent>> out_;
};

// Runs a whole session on its own thread and returns how it ended, checking on the way that each
// event came from the session thread. `started` is called once, right after the spawn.
SessionEnd ended_session(const std::string& address, std::chrono::seconds limit,
                         const std::function<void()>& started = {}) {
    auto [tx, rx] = vd_base::channel<std::pair<std::string, SessionEvent>>();
    const auto handle = spawn_session(std::make_unique<ThreadSink>(std::move(tx)), {address, {}}, std::nullopt);
    if (started) started();
    for (;;) {
        // The limit applies to each event anew, not to the session as a whole.
        auto got = rx.recv_timeout(limit);
        // A silent session gives an end of kind Failed instead of a hang, which the callers' check
        // for a lost connection then reports.
        if (!got) return SessionEnd::failed("no end in time");
        EXPECT_EQ(got->first, "vd-viewer-session");
        if (auto* end = std::get_if<E::Ended>(&got->second.kind)) {
            // Disconnected and not a timeout is the point: the channel closes only when the sink
            // has been destroyed.
            EXPECT_EQ(rx.recv_timeout(200ms).error(), vd_base::RecvTimeoutError::Disconnected)
                << "nothing after Ended, and the sink is dropped";
            EXPECT_TRUE(wait_for_sessions(5s)) << "the thread ends right after its last event";
            return end->end;
        }
    }
}

TEST(SpawnSession, ANoOneListeningEndsAsLostOnTheSessionThread) {
    // The port was free a moment ago, so nothing listens there and the connection is refused.
    const auto port = vd_testsupport::free_port(SOCK_STREAM);
    const auto end = ended_session("127.0.0.1:" + std::to_string(port), 10s);
    EXPECT_EQ(end.kind, SessionEnd::Kind::ConnectionLost) << end.display();
    EXPECT_TRUE(end.text.starts_with("signaling")) << end.text;
}

TEST(SpawnSession, AHostThatNeverAnswersTheUpgradeEndsItAfterFiveSeconds) {
    // The system completes the TCP handshake from the backlog; nobody ever reads the request.
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    // Listens but never accepts, so the client connects and then waits for an upgrade reply that
    // does not come.
    ASSERT_EQ(::listen(fd, 4), 0);
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
    const auto began = vd_base::Clock::now();
    // The 20 s per event are well above the five seconds expected, so the session's own limit is
    // what ends the wait.
    const auto end = ended_session("127.0.0.1:" + std::to_string(ntohs(a.sin_port)), 20s, [] {
        // The session is still waiting for its upgrade here, so a wait of 50 ms has to give up and
        // say so.
        EXPECT_FALSE(wait_for_sessions(50ms)) << "the wait is bounded while a session still connects";
    });
    const auto took = vd_base::Clock::now() - began;
    ::close(fd);
    EXPECT_EQ(end.kind, SessionEnd::Kind::ConnectionLost) << end.display();
    EXPECT_TRUE(end.text.starts_with("signaling")) << end.text;
    // 100 ms below the five seconds, as slack for the timing.
    EXPECT_GE(took, 4900ms);
    EXPECT_LT(took, 10s) << "a loaded machine may be slow, never this slow";
}

TEST(DurationText, TheStandardForm) {
    using std::chrono::nanoseconds;
    // The unit is the largest one that leaves at least 1 before the point, and trailing zeros are
    // dropped: 1500 ns is 1.5 µs and 1250 ms is 1.25 s. Nothing is rounded: 999999999 ns stays
    // 999.999999 ms instead of becoming 1s, and a single nanosecond above 15 s is still shown.
    const std::vector<std::pair<nanoseconds, std::string>> cases{
        {nanoseconds{0}, "0ns"},        {nanoseconds{999}, "999ns"},          {1us, "1\u00b5s"},
        {nanoseconds{1500}, "1.5\u00b5s"}, {28140347ns, "28.140347ms"},      {999999999ns, "999.999999ms"},
        {1s, "1s"},                     {1250ms, "1.25s"},                    {15000000001ns, "15.000000001s"},
    };
    for (const auto& [d, text] : cases) EXPECT_EQ(text::duration(d), text);
}

}  // namespace
}  // namespace vd_session::viewer
