// The session's event loop, turn by turn on a fake clock, against a scripted
// stack, network and host.

#include "fake_session.hpp"

#include "vd_session/viewer/event_loop.hpp"

#include "vd_base/log.hpp"

#include <gtest/gtest.h>

namespace vd_session::viewer {
namespace {

using namespace std::chrono_literals;
using testing::FakeLink;
using testing::FakeSignalling;
using testing::RecordingSink;
using testing::ScriptedRtc;
using vd_proto::input::InputEvent;
using E = SessionEvent;
using M = SignalMessage;

constexpr ChannelId input = 1, cursor = 3, sound = 5, clipboard = 7, files = 9, mic = 11;

vd_rtc::MediaData frame(vd_base::Instant network_time, std::size_t size, bool contiguous = true) {
    return {"0", network_time, std::vector<std::uint8_t>(size, 0x41), contiguous};
}

Bytes bytes(std::string_view s) { return {s.begin(), s.end()}; }

class Loop : public ::testing::Test {
public:
    Loop() {
        auto r = std::make_unique<ScriptedRtc>();
        auto l = std::make_unique<FakeLink>();
        rtc = r.get();
        link = l.get();
        start = link->clock;
        state = std::make_unique<SessionState>(std::move(r), std::move(l), budget);
        auto [tx, rx] = vd_base::channel<SessionCommand>();
        commands.emplace(std::move(tx));
        receiver.emplace(std::move(rx));
    }

    SessionEnd run() {
        return event_loop(*state, signalling, *receiver, sink, start);
    }
    void command(SessionCommand::Kind k) { commands->send(SessionCommand{std::move(k)}); }
    void open(ChannelId id, std::string label) {
        rtc->channels[id] = 0;
        rtc->event(vd_rtc::ChannelOpen{id, std::move(label)});
    }
    void connect_with_video() {
        rtc->sender = true;
        rtc->event(vd_rtc::MediaAdded{"0", vd_rtc::MediaKind::Video});
        rtc->event(vd_rtc::Connected{});
    }
    // `script` runs at the end of each wait with its number; the session is closed after `last`.
    void each_wait(int last, std::function<void(int)> script = {}) {
        link->on_wait = [this, last, script = std::move(script)](int n) {
            if (script) script(n);
            if (n == last) command(SessionCommand::Close{});
        };
    }

    ScriptedRtc* rtc;
    FakeLink* link;
    std::shared_ptr<Budget> budget = std::make_shared<Budget>();
    std::unique_ptr<SessionState> state;
    FakeSignalling signalling;
    RecordingSink sink;
    std::optional<vd_base::Sender<SessionCommand>> commands;
    std::optional<vd_base::Receiver<SessionCommand>> receiver;
    vd_base::Instant start;
};

TEST_F(Loop, InputBeforeConnectedIsDroppedAndAfterItGoesOutInOrder) {
    open(input, "input");
    command(SessionCommand::Input{InputEvent{InputEvent::KeyDown{"KeyA"}}});
    each_wait(2, [&](int n) {
        if (n != 1) return;
        rtc->event(vd_rtc::Connected{});
        command(SessionCommand::Input{InputEvent{InputEvent::KeyDown{"KeyB"}}});
        command(SessionCommand::Input{InputEvent{InputEvent::KeyUp{"KeyB"}}});
    });
    EXPECT_EQ(run(), SessionEnd::disconnected());
    EXPECT_EQ(rtc->texts(input), (std::vector<std::string>{R"({"t":"kd","code":"KeyB"})", R"({"t":"ku","code":"KeyB"})"}));
    EXPECT_FALSE(rtc->writes.front().binary);
    EXPECT_EQ(sink.all<E::Connected>().size(), 1u);
    EXPECT_EQ(sink.all<E::ChannelOpen>().size(), 1u);
}

TEST_F(Loop, AnInputMessageTheStackRefusesIsLogged) {
    open(input, "input");
    open(mic, "mic");
    rtc->event(vd_rtc::Connected{});
    std::vector<std::string> warnings;
    vd_base::log::set_sink([&](const vd_base::log::Record& r) {
        if (r.level == vd_base::log::Level::Warn) warnings.emplace_back(r.message);
    });
    each_wait(2, [&](int n) {
        if (n != 1) return;
        rtc->write_results = {WriteResult::not_written(), WriteResult::not_written()};
        command(SessionCommand::Mic{Bytes(20, 1)});
        command(SessionCommand::Input{InputEvent{InputEvent::KeyUp{"KeyB"}}});
    });
    EXPECT_EQ(run(), SessionEnd::disconnected());
    vd_base::log::set_sink({});
    EXPECT_EQ(warnings, std::vector<std::string>{"input message not written (24 bytes): the send buffer is full"});
}

TEST_F(Loop, OneKeyframeRequestPerLoss) {
    connect_with_video();
    each_wait(3, [&](int n) {
        if (n == 1) {
            rtc->event(frame(link->clock, 10, false));
            rtc->event(frame(link->clock, 10, false));
            rtc->event(frame(link->clock, 10, true));
        }
        if (n == 2) command(SessionCommand::RequestKeyframe{});
    });
    run();
    // The connection itself, the two losses of one turn together, the decoder's request.
    EXPECT_EQ(rtc->keyframe_requests, 3);
    const auto frames = sink.all<E::VideoFrame>();
    ASSERT_EQ(frames.size(), 3u);
    EXPECT_FALSE(frames[0].contiguous);
    EXPECT_TRUE(frames[2].contiguous);
    EXPECT_EQ(frames[0].data->size(), 10u);
}

TEST_F(Loop, AWantedKeyframeNeverKeepsTheLoopFromItsWait) {
    connect_with_video();
    rtc->sender = false;  // the host's video is announced but its sender not known yet
    each_wait(12, [&](int n) {
        if (n == 5) {
            rtc->sender = true;
            rtc->refuse_keyframes = "not yet";
        }
        if (n == 10) rtc->refuse_keyframes.reset();
    });
    EXPECT_EQ(run(), SessionEnd::disconnected());
    EXPECT_EQ(link->waits, 12);
    // Refused once in each of the five turns after wait 5, granted in the next.
    EXPECT_EQ(rtc->keyframe_attempts, 6);
    EXPECT_EQ(rtc->keyframe_requests, 1);
}

TEST_F(Loop, StatisticsAtMostOnceASecondOverTheElapsedTime) {
    rtc->event(vd_rtc::Connected{});
    rtc->event(vd_rtc::InboundVideoStats{"0", 12ms, 0.25f, 3, 1});
    each_wait(160, [&](int) {
        link->received = link->clock;
        rtc->event(frame(link->clock - 2ms, 1000));
    });
    EXPECT_EQ(run(), SessionEnd::disconnected());
    const auto stats = sink.all<E::ReceiveStats>();
    ASSERT_EQ(stats.size(), 3u);  // 160 turns of 20 ms
    for (const auto& s : stats) {
        EXPECT_NEAR(s.fps, 50, 1.0);
        EXPECT_NEAR(s.mbps, 0.4, 0.01);
        EXPECT_NEAR(s.assemble_ms, 2.0, 0.001);
        ASSERT_TRUE(s.rtt);
        EXPECT_DOUBLE_EQ(*s.rtt, 12.0);
        EXPECT_EQ(s.loss, 0.25f);
        EXPECT_EQ(s.nack, 3u);
        EXPECT_EQ(s.pli, 1u);
    }
}

TEST_F(Loop, ClipboardItemsReplaceWhatWasQueuedAndNotYetWritten) {
    open(clipboard, "clipboard");
    rtc->channels[clipboard] = bulk_buffer_limit;  // full: nothing more goes for now
    command(SessionCommand::Clipboard{bytes("old one"), false});
    command(SessionCommand::Clipboard{bytes("old two"), true});
    command(SessionCommand::ClipboardItems{{bytes("new one"), bytes("new two")}});
    each_wait(4, [&](int n) {
        if (n == 2) rtc->channels[clipboard] = 0;
    });
    run();
    EXPECT_EQ(rtc->texts(clipboard), (std::vector<std::string>{"new one", "new two"}));
    for (const auto& w : rtc->writes) EXPECT_TRUE(w.binary);
}

TEST_F(Loop, CommandsForChannelsNotOpenAreDroppedAndFileBytesGivenBack) {
    rtc->event(vd_rtc::Connected{});
    budget->add(300);
    command(SessionCommand::Input{InputEvent{InputEvent::KeyDown{"KeyA"}}});
    command(SessionCommand::Mic{bytes("packet")});
    command(SessionCommand::Clipboard{bytes("copy"), false});
    command(SessionCommand::File{Bytes(200)});
    each_wait(2);
    run();
    EXPECT_TRUE(rtc->writes.empty());
    EXPECT_EQ(budget->count(), 100u);
}

TEST_F(Loop, ChannelDataBecomesEventsByTheChannelsLabel) {
    for (auto [id, label] : {std::pair{input, "input"}, {cursor, "cursor"}, {sound, "sound"}, {clipboard, "clipboard"},
                             {files, "files"}, {mic, "mic"}, {ChannelId{13}, "telemetry"}})
        open(id, label);
    const std::string shape = R"({"png":"iVBORw0KGgo=","w":32,"h":32,"hx":1,"hy":2,"sw":1920})";
    rtc->event(vd_rtc::ChannelData{cursor, false, bytes(shape)});
    rtc->event(vd_rtc::ChannelData{cursor, false, bytes("{not json")});
    rtc->event(vd_rtc::ChannelData{sound, true, bytes("opus")});
    rtc->event(vd_rtc::ChannelData{clipboard, false, bytes("text")});
    rtc->event(vd_rtc::ChannelData{files, true, bytes("file")});
    rtc->event(vd_rtc::ChannelData{input, false, bytes("echo")});
    rtc->event(vd_rtc::ChannelData{mic, true, bytes("echo")});
    rtc->event(vd_rtc::ChannelClosed{sound});
    rtc->event(vd_rtc::ChannelData{sound, true, bytes("late")});
    each_wait(1);
    run();

    std::vector<std::string> opened;
    for (const auto& e : sink.all<E::ChannelOpen>()) opened.push_back(e.label);
    EXPECT_EQ(opened, (std::vector<std::string>{"input", "sound", "clipboard", "files"}));
    EXPECT_EQ(sink.all<E::MicChannelOpen>().size(), 1u);
    ASSERT_EQ(sink.all<E::CursorShape>().size(), 1u);
    EXPECT_EQ(sink.all<E::CursorShape>()[0].shape.sw, 1920);
    ASSERT_EQ(sink.all<E::SoundPacket>().size(), 1u);
    EXPECT_EQ(sink.all<E::SoundPacket>()[0].bytes, bytes("opus"));
    ASSERT_EQ(sink.all<E::ClipboardData>().size(), 1u);
    EXPECT_FALSE(sink.all<E::ClipboardData>()[0].binary);
    ASSERT_EQ(sink.all<E::FileData>().size(), 1u);
    EXPECT_EQ(sink.events.size(), 1 + 4 + 1 + 1 + 1 + 1) << "nothing for input, mic, unknown or closed channels";
}

TEST_F(Loop, PendingCandidatesReachTheStackAndRelaysAreNoted) {
    state->pending_candidates = {
        {"a=candidate:1 1 udp 2130706431 192.0.2.1 5000 typ host", "0", 0},
        {"candidate:2 1 udp 16777215 198.51.100.7 6000 typ relay raddr 0.0.0.0 rport 0", "0", 0},
        {"not a candidate", "0", 0},
    };
    signalling.from_host(M{M::Ice{"candidate:3 1 udp 2130706431 192.0.2.9 7000 typ host", "0", 0}});
    each_wait(1);
    run();
    ASSERT_EQ(rtc->remote_candidates.size(), 3u);
    EXPECT_EQ(rtc->remote_candidates[0].address, "192.0.2.1");
    EXPECT_EQ(rtc->remote_candidates[2].address, "192.0.2.9");
    EXPECT_EQ(link->remote_relays, (std::vector{*vd_net::SocketAddress::parse("198.51.100.7:6000")}));
}

TEST_F(Loop, HostSignallingInTheLoop) {
    const auto local = *vd_net::SocketAddress::parse("192.0.2.1:4000");
    const auto remote = *vd_net::SocketAddress::parse("192.0.2.2:5000");
    rtc->outputs.push_back(vd_rtc::Transmit{local, remote, {1, 2, 3}});
    rtc->event(vd_rtc::PeerStats{local, remote, 0, 0});
    link->label = std::pair{false, std::string{"Vorn Cloud relay"}};
    signalling.from_host(M{M::Path{true, "peer-to-peer"}});
    signalling.from_host(M{M::Stats{"12 fps"}});
    signalling.from_host(M{M::Mic{vd_proto::signal::MicState::Listening}});
    signalling.from_host(M{M::Offer{"v=0"}});
    command(SessionCommand::Signal{M{M::View{1280, 720}}});
    each_wait(2, [&](int n) {
        if (n == 1) {
            signalling.filter = true;  // through the cloud the label is ours
            signalling.from_host(M{M::Path{false, "relay"}});
        }
    });
    run();
    ASSERT_EQ(link->sent.size(), 1u);
    EXPECT_EQ(link->sent[0].destination, remote);
    EXPECT_EQ(link->selected, (std::pair{local, remote}));
    const auto paths = sink.all<E::Path>();
    ASSERT_EQ(paths.size(), 2u);
    EXPECT_TRUE(paths[0].direct);
    EXPECT_EQ(paths[0].label, "peer-to-peer");
    EXPECT_EQ(paths[1].label, "Vorn Cloud relay");
    EXPECT_EQ(sink.all<E::HostStats>()[0].message, "12 fps");
    EXPECT_EQ(sink.all<E::HostMic>()[0].state, vd_proto::signal::MicState::Listening);
    EXPECT_TRUE(signalling.said("view"));
    EXPECT_FALSE(signalling.said("answer")) << "a second offer is not answered";
}

TEST_F(Loop, SilenceAfterConnectingEndsItAfterFiveSeconds) {
    rtc->event(vd_rtc::Connected{});
    const auto end = run();
    EXPECT_EQ(end, SessionEnd::connection_lost("nothing from the host for 5.0 s"));
    EXPECT_EQ(link->clock - start, 5s);
}

TEST_F(Loop, NoConnectionWithin15sOfTheStartEndsWithTheNoPathSentence) {
    start -= 2s;  // the signalling connect and the offer took their time
    const auto end = run();
    EXPECT_EQ(end, SessionEnd::connection_lost("no path"));
    EXPECT_GT(link->clock - start, 15s);
    EXPECT_LE(link->clock - start, 15s + 20ms);
}

struct EndCase {
    const char* what;
    std::function<void(Loop&, ScriptedRtc&, FakeLink&, FakeSignalling&)> setup;
    SessionEnd end;
    bool bye;
};

class LoopEnds : public Loop, public ::testing::WithParamInterface<EndCase> {};

TEST_P(LoopEnds, WithItsReasonAndAByeUnlessTheHostEndedIt) {
    GetParam().setup(*this, *rtc, *link, signalling);
    EXPECT_EQ(run(), GetParam().end);
    EXPECT_EQ(signalling.said("bye"), GetParam().bye);
    EXPECT_TRUE(signalling.closed);
}

INSTANTIATE_TEST_SUITE_P(
    Session, LoopEnds,
    ::testing::Values(
        EndCase{"close", [](Loop& t, auto&, auto&, auto&) { t.command(SessionCommand::Close{}); },
                SessionEnd::disconnected(), true},
        EndCase{"handle_dropped", [](Loop& t, auto&, auto&, auto&) { t.commands.reset(); }, SessionEnd::disconnected(),
                true},
        EndCase{"host_bye", [](Loop&, auto&, auto&, auto& s) { s.from_host(M{M::Bye{}}); },
                SessionEnd::other_side_left(), false},
        EndCase{"host_error", [](Loop&, auto&, auto&, auto& s) { s.from_host(M{M::Error{"busy"}}); },
                SessionEnd::refused("busy"), false},
        EndCase{"signalling_lost",
                [](Loop&, auto&, auto&, auto& s) { s.incoming.push_back(std::unexpected(SignalError::closed("eof"))); },
                SessionEnd::connection_lost("signaling closed: eof"), true},
        EndCase{"signalling_write_timed_out",
                [](Loop& t, auto&, auto&, auto& s) {
                    s.send_error = SignalError::closed("write timed out");
                    t.command(SessionCommand::Signal{M{M::View{1280, 720}}});
                },
                SessionEnd::connection_lost("signaling closed: write timed out"), false},
        EndCase{"stack_error", [](Loop&, auto& r, auto&, auto&) { r.failure = "DTLS: bad fingerprint"; },
                SessionEnd::failed("DTLS: bad fingerprint"), true},
        EndCase{"ice_disconnected",
                [](Loop&, auto& r, auto&, auto&) { r.event(vd_rtc::IceStateChange{vd_rtc::IceState::Disconnected}); },
                SessionEnd::connection_lost("ICE disconnected"), true},
        EndCase{"media_socket",
                [](Loop&, auto&, auto& l, auto&) { l.wait_error = net::WaitError{net::WaitError::Kind::Socket, "EBADF"}; },
                SessionEnd::connection_lost("media socket: EBADF"), true},
        EndCase{"stack_input",
                [](Loop&, auto&, auto& l, auto&) { l.wait_error = net::WaitError{net::WaitError::Kind::Stack, "SCTP"}; },
                SessionEnd::failed("SCTP"), true}),
    [](const auto& info) { return std::string{info.param.what}; });

}  // namespace
}  // namespace vd_session::viewer
