// The sink on the session thread: what goes to the decode thread, to the
// player and to the window, and the numbering of the window's events.

#include "vd_viewer/win/sink.hpp"

#include <gtest/gtest.h>

namespace {

using namespace vd_viewer::win;
using E = vd_session::SessionEvent;

// Keeps a copy of each packet's bytes, since a span doesn't own what it points at and the test
// looks only after the calls have returned.
struct Player : audio::SoundPlayer {
    std::vector<std::vector<std::uint8_t>> packets;
    void push_packet(std::span<const std::uint8_t> p) override { packets.emplace_back(p.begin(), p.end()); }
    void stop() override {}
};

// A sink whose two receivers stay with the test, so everything it sends can be read back with
// try_recv on the same thread. The record and the sink both start at generation 3, which makes
// this sink the current session. A test makes it a replaced one by changing only
// shared->generation.
struct Fixture {
    Fixture() {
        auto [dtx, drx] = vd_base::channel<decode::DecodeCommand>();
        auto [etx, erx] = vd_base::channel<WindowEvent>();
        decode_rx = std::move(drx);
        events_rx = std::move(erx);
        shared->generation = 3;
        shared->sound = player;
        // The window handle is left empty because no window exists here: events are read straight
        // from events_rx.
        sink = WindowSink{std::move(dtx), WindowEvents{std::move(etx), {}}, shared, 3};
    }
    std::shared_ptr<Shared> shared = std::make_shared<Shared>("studio", false);
    std::shared_ptr<Player> player = std::make_shared<Player>();
    vd_base::Receiver<decode::DecodeCommand> decode_rx;
    vd_base::Receiver<WindowEvent> events_rx;
    WindowSink sink;
};

TEST(WindowSink, RoutesEachEventWhereItBelongs) {
    Fixture f;
    // Five events go in before anything is read, so each queue also shows the order in which its
    // events were sent.
    auto unit = std::make_shared<const vd_session::Bytes>(vd_session::Bytes{0, 0, 0, 1, 0x65});
    f.sink.on_session_event({E::VideoFrame{vd_base::Clock::now(), vd_base::Clock::now(), unit, false}});
    f.sink.on_session_event({E::ReceiveStats{12.0, std::nullopt, 60, 8.5, 1.2, 3, 1}});
    f.sink.on_session_event({E::SoundPacket{{1, 2, 3}}});
    f.sink.on_session_event({E::CursorShape{{"png", 32, 32, 1, 1, 32}}});
    f.sink.on_session_event({E::Connected{}});

    auto frame = f.decode_rx.try_recv();
    ASSERT_TRUE(frame.has_value());
    auto* fr = std::get_if<decode::DecodeCommand::Frame>(&frame->kind);
    ASSERT_NE(fr, nullptr);
    // Compares the shared pointers, not the bytes: the frame must reach the decode thread as the
    // same buffer, without a copy.
    EXPECT_EQ(fr->data, unit);
    EXPECT_FALSE(fr->contiguous);
    EXPECT_EQ(fr->generation, 3u);
    auto stats = f.decode_rx.try_recv();
    ASSERT_TRUE(stats.has_value());
    auto* st = std::get_if<decode::DecodeCommand::Stats>(&stats->kind);
    ASSERT_NE(st, nullptr);
    EXPECT_EQ(st->rtt, 12.0);
    EXPECT_EQ(st->nack, 3u);
    EXPECT_EQ(st->generation, 3u);
    // Frame and stats were the only two commands, so the sound, cursor and connected events put
    // nothing on the decode queue.
    EXPECT_FALSE(f.decode_rx.try_recv().has_value());

    EXPECT_EQ(f.player->packets, (std::vector<std::vector<std::uint8_t>>{{1, 2, 3}}));
    EXPECT_EQ(f.shared->sound_packets.load(), 1u);

    auto cursor = f.events_rx.try_recv();
    ASSERT_TRUE(cursor.has_value());
    EXPECT_TRUE(std::holds_alternative<WindowEvent::CursorShape>(cursor->kind));
    EXPECT_EQ(cursor->generation(), 3u);
    auto connected = f.events_rx.try_recv();
    ASSERT_TRUE(connected.has_value());
    auto* session = std::get_if<WindowEvent::Session>(&connected->kind);
    ASSERT_NE(session, nullptr);
    EXPECT_TRUE(std::holds_alternative<E::Connected>(session->event.kind));
    EXPECT_EQ(connected->generation(), 3u);
    EXPECT_FALSE((WindowEvent{WindowEvent::Raise{}}).generation().has_value()) << "the window's own events have none";
}

TEST(WindowSink, AReplacedSessionNeitherPlaysNorClearsTheLiveFlag) {
    Fixture f;
    f.shared->session_live = true;
    f.shared->generation = 4;  // a newer session started
    // The sink still carries 3 while the record says 4, so this packet must not reach the player
    // although the player is still installed.
    f.sink.on_session_event({E::SoundPacket{{9}}});
    f.sink.on_session_event({E::Ended{vd_session::SessionEnd::disconnected()}});
    EXPECT_TRUE(f.player->packets.empty());
    EXPECT_TRUE(f.shared->session_live.load());
    ASSERT_TRUE(f.events_rx.try_recv().has_value());  // the window drops it by its generation

    // With the numbers equal again the same Ended event clears the flag, which shows that the
    // generation decides and not the event.
    f.shared->generation = 3;
    f.sink.on_session_event({E::Ended{vd_session::SessionEnd::disconnected()}});
    EXPECT_FALSE(f.shared->session_live.load());
}

TEST(WindowEvents, SendingToAGoneWindowFails) {
    auto [tx, rx] = vd_base::channel<WindowEvent>();
    WindowEvents events{std::move(tx), vd_platform::win::Hwnd{0xFFFF'FFFF}};
    EXPECT_TRUE(events.send({WindowEvent::Raise{}}));  // queued; the post to no window fails harmlessly
    // Closing the receiver is what makes the next send return false.
    rx.close();
    EXPECT_FALSE(events.send({WindowEvent::Raise{}}));
}

}  // namespace
