// The session window's procedure over the null backend against a fake
// session: start-up, the session's events, the end texts, the reconnection
// rules on a manual clock, painting and teardown.

#include "harness.hpp"

#include <gtest/gtest.h>
#include <vd_media_test/programs.hpp>

#include <filesystem>
#include <fstream>
#include <thread>

namespace {

using namespace vd_viewer::win;
using namespace vd_viewer_test;
using namespace std::chrono_literals;
using E = vd_session::SessionEvent;
using vd_session::SessionEnd;

// At 96 dpi the client area is 1280 × 828: an 800 px high screen under a 28 px bar. It scales with
// the dpi, so 144 gives 1920 × 1242 (1200 + 42), while 72 is treated as 96.
TEST(SessionWindow, StartsItsFirstSessionSizedForTheDpi) {
    struct Case {
        int dpi;
        int width, height;
    };
    for (const Case c : {Case{96, 1280, 828}, Case{72, 1280, 828}, Case{144, 1920, 1242}}) {
        SCOPED_TRACE(c.dpi);
        Harness h{{}, c.dpi};
        EXPECT_EQ(pw::get_client_rect(h.hwnd), (pw::Rect{0, 0, c.width, c.height}));
        ASSERT_EQ(h.transport.starts(), 1u);
        EXPECT_EQ(h.transport.last()->address, "100.64.0.2:7400");
        // The sink's generation and the shared one start out equal; a reconnect raises the shared
        // one, which leaves the older sink behind.
        EXPECT_EQ(h.transport.last()->sink.generation, 1u);
        EXPECT_EQ(h.shared->generation.load(), 1u);
        EXPECT_TRUE(h.shared->window_open.load());
        EXPECT_EQ(h.window().status_line(), "Connecting…");
        EXPECT_EQ(h.window().centre_message(), (CentreMessage{"Connecting to studio.lan…", false}));
        EXPECT_FALSE(pw::is_window_visible(h.screen));
        EXPECT_FALSE(pw::is_window_visible(h.window().button));
        EXPECT_TRUE(h.logged("connecting to studio.lan at ws://100.64.0.2:7400/ws\n"));
        // The screen lies under the bar, the button under the centre message.
        const int bar = bar_height(c.dpi);
        const int d = std::max(c.dpi, 96);
        // These are client rects, so they start at 0, 0 and show sizes, not positions. The button
        // is 120 × 32 at 96 dpi and 180 × 48 at 144.
        EXPECT_EQ(pw::get_client_rect(h.screen), (pw::Rect{0, 0, c.width, c.height - bar}));
        EXPECT_EQ(pw::get_client_rect(h.window().button), (pw::Rect{0, 0, d * 120 / 96, d / 3}));
    }
}

TEST(SessionWindow, ADpiChangeScalesTheWindowAndItsChildren) {
    Harness h;
    // The change takes effect in the pump. From 96 to 192 dpi the sizes double: 828 becomes 1656,
    // of which the bar takes 56.
    pw::null::set_dpi(192);
    h.pump();
    EXPECT_EQ(pw::get_client_rect(h.hwnd), (pw::Rect{0, 0, 2560, 1656}));
    EXPECT_EQ(pw::get_client_rect(h.screen), (pw::Rect{0, 0, 2560, 1656 - 56}));
    EXPECT_EQ(pw::get_client_rect(h.window().button), (pw::Rect{0, 0, 240, 64}));
    auto items = h.window().items();
    ASSERT_EQ(items.size(), 4u);
    EXPECT_EQ(items.back().rect, (pw::Rect{2560 - 12 - 28, 0, 2560 - 12, 56}));
    EXPECT_EQ(h.window().dpi, 192);
}

TEST(SessionWindow, FollowsTheSessionFromWelcomeToPicture) {
    Harness h;
    auto s = h.transport.last();
    s->emit(E::Welcome{vd_proto::signal::MicState::Listening, "Studio", "ann@example.com"});
    h.pump();
    EXPECT_EQ(pw::get_window_text(h.hwnd), "Studio");
    EXPECT_EQ(h.shared->name(), "Studio");
    EXPECT_EQ(h.window().status_line(), "Signed in as ann@example.com");
    EXPECT_TRUE(h.logged("mic: Studio's microphone is listening\n"));

    vd_proto::signal::Features f;
    f.set(vd_proto::signal::Feature::Sound).set(vd_proto::signal::Feature::Displays);
    s->emit(E::Features{f});
    // The trailing 2 is the id of the display being streamed, not a row: the log line below names
    // Side, which has that id.
    s->emit(E::Displays{{{1, "Built-in", 2560, 1600, true}, {2, "Side", 1920, 1080, false}}, 2});
    s->emit(E::Connected{});
    s->emit(E::HostStats{"cpu 3%"});
    s->emit(E::Path{false, "relay · turn.example"});
    h.events.send({WindowEvent::VideoLabel{"1920×1080 · 60 fps · 12.3 Mbps · H264 · 8 ms"}});
    h.pump();

    EXPECT_TRUE(h.logged("Studio can: sound, displays\n"));
    EXPECT_TRUE(h.logged("Studio streams Side (1920×1080) of 2 display(s)\n"));
    EXPECT_TRUE(h.logged("connected to Studio\n"));
    EXPECT_TRUE(h.logged("host  Studio: cpu 3%\n"));
    EXPECT_TRUE(h.window().session.is_connected());
    EXPECT_TRUE(h.shared->session_live.load());
    EXPECT_EQ(h.window().items().size(), 5u);  // two displays: the display item shows
    // The status line joins the video label and the path with a dot, and this path, sent with
    // false, gets the warning sign. The host's cpu text goes to the log and isn't shown here.
    EXPECT_EQ(h.window().status_line(), "1920×1080 · 60 fps · 12.3 Mbps · H264 · 8 ms · ⚠ relay · turn.example");
    EXPECT_EQ(h.window().centre_message(), (CentreMessage{"", false}));
    EXPECT_TRUE(pw::is_window_visible(h.screen));
    EXPECT_FALSE(pw::is_window_visible(h.window().button));
    auto connected = h.launcher.of<SessionWindowEvent::Connected>();
    ASSERT_EQ(connected.size(), 1u);
    EXPECT_EQ(connected[0].window, 1u);
    EXPECT_EQ(connected[0].name, "Studio");
}

TEST(SessionWindow, EventsOfAReplacedSessionAreDropped) {
    Harness h;
    auto first = h.transport.last();
    pw::post_message(h.hwnd, pw::WM_COMMAND, reconnect_button_id);
    h.pump();
    ASSERT_EQ(h.transport.starts(), 2u);
    EXPECT_EQ(h.shared->generation.load(), 2u);
    // The first session is told to go when its handle is dropped; what it still says is ignored.
    first->emit(E::Welcome{std::nullopt, "Old", "x"});
    first->emit(E::Connected{});
    first->emit(E::Ended{SessionEnd::connection_lost("gone")});
    // The 1 is the generation this cursor shape belongs to; the window is at 2 by now, so the
    // shape is dropped like the old session's own events.
    h.events.send({WindowEvent::CursorShape{{}, 1}});
    h.pump();
    EXPECT_EQ(h.shared->name(), "studio.lan");
    EXPECT_EQ(h.window().session.phase(), SessionPhase::connecting());
    EXPECT_FALSE(h.window().host_cursor.shape().has_value());
    EXPECT_TRUE(h.launcher.of<SessionWindowEvent::Ended>().empty());
    // The current one is heard.
    h.transport.last()->emit(E::Connected{});
    h.pump();
    EXPECT_TRUE(h.window().session.is_connected());
}

TEST(SessionWindow, LostConnectionsAreRetriedWithDoublingDelays) {
    Harness h;
    h.transport.last()->emit(E::Ended{SessionEnd::connection_lost("signaling: timed out")});
    h.pump();
    EXPECT_EQ(h.window().centre_message(),
              (CentreMessage{"Couldn't reach studio.lan (signaling: timed out).\nReconnecting…", true}));
    EXPECT_EQ(h.window().status_line(), "Reconnecting…");
    EXPECT_TRUE(pw::is_window_visible(h.window().button));
    EXPECT_TRUE(h.logged("session studio.lan ended: Connection lost: signaling: timed out\n"));

    // The delay starts at 500 ms, doubles with each loss and stays at 8 s from the fifth on, which
    // is why 8000 stands twice.
    const std::vector<std::chrono::milliseconds> delays{500ms, 1000ms, 2000ms, 4000ms, 8000ms, 8000ms};
    for (std::size_t i = 0; i < delays.size(); ++i) {
        SCOPED_TRACE(i);
        // The loss before the loop armed the first delay; each later round must first lose the
        // session that the previous round started.
        if (i > 0) {
            h.transport.last()->emit(E::Ended{SessionEnd::connection_lost("no offer from the host")});
            h.pump();
        }
        const auto before = h.transport.starts();
        // Stopping 1 ms short and then adding it pins the delay exactly: in the third round
        // nothing starts at 1999 ms and one session starts at 2000.
        h.advance(delays[i] - 1ms);
        EXPECT_EQ(h.transport.starts(), before);
        h.advance(1ms);
        EXPECT_EQ(h.transport.starts(), before + 1);
        EXPECT_EQ(h.window().centre_message(), (CentreMessage{"Reconnecting to studio.lan…", true}));
    }
    EXPECT_TRUE(h.logged("reconnecting to studio.lan in 0.5 s\n"));
    EXPECT_TRUE(h.logged("reconnecting to studio.lan in 8.0 s\n"));

    // A success resets the delays; a loss after it has its own words.
    h.transport.last()->emit(E::Connected{});
    // Both events wait for the same pump and are handled in order, so the session counts as
    // connected when the loss arrives. That is what chooses "was lost" over "Couldn't reach" in
    // the text.
    h.transport.last()->emit(E::Ended{SessionEnd::connection_lost("ICE failed")});
    h.pump();
    EXPECT_EQ(h.window().session.phase(), SessionPhase::ended("The connection to studio.lan was lost (ICE failed)."));
    const auto before = h.transport.starts();
    // Without the reset this delay would still be 8 s and nothing would start after 500 ms.
    h.advance(500ms);
    EXPECT_EQ(h.transport.starts(), before + 1);
    auto ended = h.launcher.of<SessionWindowEvent::Ended>();
    EXPECT_EQ(ended.back().text, "The connection to studio.lan was lost (ICE failed).");
}

TEST(SessionWindow, ReconnectWhileARetryIsPendingStartsAtOnce) {
    Harness h;
    h.transport.last()->emit(E::Ended{SessionEnd::connection_lost("x")});
    h.pump();
    // The loss has armed a 500 ms retry; the click must start a session itself and not leave the
    // retry to start another one later.
    pw::post_message(h.hwnd, pw::WM_COMMAND, reconnect_button_id);
    h.pump();
    EXPECT_EQ(h.transport.starts(), 2u);
    EXPECT_TRUE(h.logged("Reconnect: reconnecting to studio.lan now\n"));
    // The armed timer fires for a session that no longer exists: nothing happens.
    h.advance(10s);
    EXPECT_EQ(h.transport.starts(), 2u);
    // The bar's popup holds the system menu's Reconnect.
    pw::post_message(h.hwnd, pw::WM_COMMAND, sys_reconnect);
    h.pump();
    EXPECT_EQ(h.transport.starts(), 3u);
}

TEST(SessionWindow, RefusedOrFailedSessionsWaitForTheUser) {
    struct Case {
        SessionEnd end;
        std::string text;
    };
    for (const auto& c : {Case{SessionEnd::refused("signaling handshake: HTTP 403"),
                                "studio.lan refused the connection: your Tailscale account isn't allowed to connect."},
                           Case{SessionEnd::failed("no H.264 in the offer"), "Connection failed: no H.264 in the offer"}}) {
        SCOPED_TRACE(c.text);
        Harness h;
        h.transport.last()->emit(E::Ended{c.end});
        h.pump();
        EXPECT_EQ(h.window().centre_message(), (CentreMessage{c.text, true}));
        EXPECT_EQ(h.window().status_line(), c.text);
        // 20 s is well past the longest retry delay of 8 s, and waking or a network change can
        // restart other sessions; none of the three may do so after these ends.
        h.advance(20s);
        pw::null::resume_from_sleep();
        h.events.send({WindowEvent::NetworkChanged{}});
        h.pump();
        EXPECT_EQ(h.transport.starts(), 1u);
        pw::post_message(h.hwnd, pw::WM_COMMAND, reconnect_button_id);
        h.pump();
        EXPECT_EQ(h.transport.starts(), 2u);
    }
}

TEST(SessionWindow, WakingAndNetworkChanges) {
    Harness h;
    // Connecting: a network change within a second of the start is no reason to start again.
    h.events.send({WindowEvent::NetworkChanged{}});
    h.pump();
    EXPECT_EQ(h.transport.starts(), 1u);
    // The limit is inclusive: exactly 1 s after the start, a network change restarts a session
    // that is still connecting.
    h.advance(1s);
    h.events.send({WindowEvent::NetworkChanged{}});
    h.pump();
    EXPECT_EQ(h.transport.starts(), 2u);
    EXPECT_TRUE(h.logged("the network changed: reconnecting to studio.lan now\n"));

    // Connected: the network may change under a live session; waking restarts it.
    h.transport.last()->emit(E::Connected{});
    h.pump();
    // The 5 s take the session past the one-second limit above, so the network change is ignored
    // because the session is connected and not because it is young.
    h.advance(5s);
    h.events.send({WindowEvent::NetworkChanged{}});
    h.pump();
    EXPECT_EQ(h.transport.starts(), 2u);
    pw::null::resume_from_sleep();
    h.pump();
    EXPECT_EQ(h.transport.starts(), 3u);
    EXPECT_TRUE(h.logged("this PC woke: reconnecting to studio.lan now\n"));
}

TEST(SessionWindow, AStarterThatFailsShowsAFailedSession) {
    // The last argument makes the starter fail with this text, so there is no session to emit an
    // end and the window has to report it itself.
    Harness h{{}, 96, "this build has no session transport yet"};
    EXPECT_EQ(h.window().centre_message(),
              (CentreMessage{"Connection failed: this build has no session transport yet", true}));
    auto ended = h.launcher.of<SessionWindowEvent::Ended>();
    ASSERT_EQ(ended.size(), 1u);
    EXPECT_EQ(ended[0].text, "Connection failed: this build has no session transport yet");
    // The mutex guards shared->session. The lock is declared after the harness and so is released
    // before the harness is torn down.
    std::lock_guard lock{h.shared->session_mutex};
    EXPECT_FALSE(h.shared->session.has_value());
}

TEST(SessionWindow, PaintsTheBarTheStatusAndTheCentreMessage) {
    Harness h;
    h.transport.last()->emit(E::Ended{SessionEnd::failed("x")});
    h.pump();
    auto img = pw::null::snapshot(h.hwnd);
    ASSERT_EQ(img.width, 1280);
    auto rgb = [](std::uint32_t p) { return p & 0xFFFFFF; };
    EXPECT_EQ(rgb(img.at(2, 2)), 0x202020u);
    EXPECT_EQ(rgb(img.at(3, 300)), 0x000000u);
    auto count = [&](pw::Rect r, auto pred) {
        int n = 0;
        for (int y = r.top; y < r.bottom; ++y) {
            for (int x = r.left; x < r.right; ++x) n += pred(rgb(img.at(x, y)));
        }
        return n;
    };
    // Compares each channel on its own. Text edges are blended with the ground, so the checks
    // below ask for a number of nearly matching pixels and not for an exact picture.
    auto near = [](std::uint32_t p, pw::Rgb c, int tol) {
        return std::abs(static_cast<int>((p >> 16) & 0xFF) - c.r) <= tol &&
               std::abs(static_cast<int>((p >> 8) & 0xFF) - c.g) <= tol && std::abs(static_cast<int>(p & 0xFF) - c.b) <= tol;
    };
    // The status text on the left of the bar, the centre message above the middle, the glyphs on the right.
    EXPECT_GT(count({10, 0, 400, 28}, [&](std::uint32_t p) { return near(p, colour::status, 12); }), 20);
    // The middle of the area under the bar: 28 + 800 / 2 = 428, so the message is looked for in
    // rows 368 to 437.
    const int mid = 28 + (828 - 28) / 2;
    EXPECT_GT(count({40, mid - 60, 1240, mid + 10}, [&](std::uint32_t p) { return near(p, colour::centre, 12); }), 20);
    EXPECT_GT(count({1225, 0, 1260, 28}, [&](std::uint32_t p) { return near(p, colour::idle, 12); }), 5);
}

TEST(SessionWindow, MicrophoneLevelRepaintsOnlyAcrossTheThreshold) {
    Harness h;
    // pump() tells whether the window painted. 0.01 and 0.015 both lie below the threshold and
    // look the same, so a run of quiet levels costs no painting; 0.03 crosses it upwards, and the
    // return to 0.01 crosses it downwards.
    h.events.send({WindowEvent::MicLevel{0.01f}});
    EXPECT_FALSE(h.pump());
    h.events.send({WindowEvent::MicLevel{0.015f}});
    EXPECT_FALSE(h.pump());
    h.events.send({WindowEvent::MicLevel{0.03f}});
    EXPECT_TRUE(h.pump());
    h.events.send({WindowEvent::MicLevel{0.01f}});
    EXPECT_TRUE(h.pump());
}

TEST(SessionWindow, BarClicksAndTheirMenus) {
    SessionSettings settings;
    settings.mic_enabled = true;
    Harness h{settings};
    h.transport.last()->emit(E::Displays{{{1, "Built-in", 2560, 1600, true}, {2, "Side", 1920, 1080, false}}, 1});
    h.pump();
    // With two displays the items are, from the left, display, system keys, sound, microphone and
    // chevron. The list stays valid for the whole test because the number of displays doesn't
    // change.
    auto items = h.window().items();
    auto centre = [](const TitleItem& t) { return pw::Point{(t.rect.left + t.rect.right) / 2, 10}; };
    pw::null::mouse(h.hwnd, pw::WM_LBUTTONUP, centre(items[0]));
    h.pump();
    auto shown = pw::null::last_menu();
    ASSERT_TRUE(shown.has_value());
    EXPECT_EQ(shown->menu, display_menu(h.window().displays.list(), 1));
    EXPECT_EQ(shown->at, (pw::Point{items[0].rect.left, 28}));

    // The host-sound item flips the choice and tells the launcher.
    pw::null::mouse(h.hwnd, pw::WM_LBUTTONUP, centre(items[2]));
    h.pump();
    EXPECT_FALSE(h.window().sound.wanted());
    EXPECT_TRUE(h.logged("sound: muted\n"));
    auto sound = h.launcher.of<SessionWindowEvent::HostSound>();
    ASSERT_EQ(sound.size(), 1u);
    EXPECT_FALSE(sound[0].on);

    // System shortcuts: the glyph's colour follows the flag.
    EXPECT_FALSE(h.shared->system_keys.load());
    pw::null::mouse(h.hwnd, pw::WM_LBUTTONUP, centre(items[1]));
    h.pump();
    EXPECT_TRUE(h.shared->system_keys.load());
    EXPECT_EQ(glyph_for(item::system_keys, h.window().glyph_state()).colour, colour::accent);

    // The microphone button switches the saved choice off and tells the launcher.
    EXPECT_EQ(glyph_for(item::mic, h.window().glyph_state()).code, U'\uE720');
    pw::null::mouse(h.hwnd, pw::WM_LBUTTONUP, centre(items[3]));
    h.pump();
    auto mic = h.launcher.of<SessionWindowEvent::Mic>();
    ASSERT_EQ(mic.size(), 1u);
    EXPECT_FALSE(mic[0].enabled);
    EXPECT_EQ(glyph_for(item::mic, h.window().glyph_state()).code, U'\uEC54');
    // The chevron opens the microphone menu under the microphone glyph.
    pw::null::mouse(h.hwnd, pw::WM_LBUTTONUP, centre(items[4]));
    h.pump();
    EXPECT_EQ(pw::null::last_menu()->at, (pw::Point{items[3].rect.left, 28}));

    // A right click on the bar opens its popup with the system menu's two items.
    pw::null::mouse(h.hwnd, pw::WM_RBUTTONUP, {300, 10});
    h.pump();
    EXPECT_EQ(pw::null::last_menu()->menu, system_menu(true));
}

TEST(SessionWindow, ClosingEndsTheSessionAndReportsClosedOnce) {
    Harness h;
    auto s = h.transport.last();
    s->emit(E::Welcome{std::nullopt, "Studio", "ann"});
    h.pump();
    EXPECT_TRUE(h.logged("mic: Studio's microphone is not offered (no Vorn Desktop Microphone)\n"));
    pw::null::close(h.hwnd);
    h.pump();
    EXPECT_TRUE(h.quit);
    EXPECT_FALSE(pw::is_window(h.hwnd));
    EXPECT_FALSE(h.shared->window_open.load());
    EXPECT_FALSE(h.shared->session_live.load());
    EXPECT_TRUE(s->only_closed());
    {
        std::lock_guard lock{h.shared->session_mutex};
        EXPECT_FALSE(h.shared->session.has_value());
    }
    auto closed = h.launcher.of<SessionWindowEvent::Closed>();
    ASSERT_EQ(closed.size(), 1u);
    EXPECT_EQ(closed[0].window, 1u);
    EXPECT_TRUE(h.logged("session window for Studio closed\n"));
    // Posts to the closed window fail harmlessly.
    EXPECT_FALSE(pw::post_message(h.hwnd, WM_WINDOW_EVENTS));
}

// Whether a thread of this process carries this name for the system.
bool thread_alive(const std::string& name) {
    // Linux lists each thread of the process as a directory here, with its name in comm. The
    // kernel keeps at most 15 characters of a name, so a longer one would never match.
    for (const auto& task : std::filesystem::directory_iterator{"/proc/self/task"}) {
        std::ifstream comm{task.path() / "comm"};
        std::string line;
        // A thread can end between the listing and the read; getline then fails and the entry is
        // skipped.
        if (std::getline(comm, line) && line == name) return true;
    }
    return false;
}

// The decode thread draws into the screen window: it has ended before the
// window is destroyed, not after the window thread's loop. It is kept busy
// decoding when the window goes.
TEST(SessionWindow, TheDecodeThreadEndsBeforeItsWindowIsDestroyed) {
    vd_testsupport::TempDir dir{"vd-window-stream"};
    // 30 frames at 1280 × 720 give the decoder real work; the check below makes sure there is one
    // access unit per frame.
    const auto units = vd_media_test::access_units(vd_media_test::read_file(vd_media_test::encode(
        dir.path() / "s.h264", "testsrc2=size=1280x720:rate=30", 30, {"-preset", "ultrafast", "-g", "30"})));
    ASSERT_EQ(units.size(), 30u);
    Harness h;
    // The thread starts in its own time, so poll for about 5 s (500 × 10 ms). Without this the
    // check at the end could pass because the thread had never run.
    for (int i = 0; i < 500 && !thread_alive("vd-decode"); ++i) std::this_thread::sleep_for(10ms);
    ASSERT_TRUE(thread_alive("vd-decode"));
    auto s = h.transport.last();
    for (const auto& u : units) {
        const auto now = vd_base::Clock::now();
        // All 30 frames are sent at once, with no wait between them, so that decoding is still
        // under way when the window is destroyed.
        s->emit(E::VideoFrame{now, now, std::make_shared<const vd_session::Bytes>(u.begin(), u.end()), true});
    }
    ASSERT_TRUE(pw::destroy_window(h.hwnd));  // WM_DESTROY, then the native windows
    // Checked once with no polling: the thread must have ended by the time destroy_window returns,
    // and a wait here would hide one that outlives its window.
    EXPECT_FALSE(thread_alive("vd-decode"));
    EXPECT_FALSE(pw::is_window(h.screen));
}

}  // namespace
