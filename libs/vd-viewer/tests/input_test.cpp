// The screen window's input on the null backend, with a recording session:
// what the person does with the mouse and keyboard and what the host is sent.

#include "vd_viewer/win/input.hpp"

#include "session_scene.hpp"

#include <vd_platform/win/null_backend.hpp>
#include <vd_platform/win/window.hpp>

#include <gtest/gtest.h>

#include <thread>

namespace {

using namespace vd_viewer::win;
using namespace vd_viewer::win::input;
using namespace std::chrono_literals;
namespace pw = vd_platform::win;
using vd_viewer_test::SessionScene;
using Strings = std::vector<std::string>;

// The rectangle is x, y, width, height, so (640, 400) gives 640 / 1280 = 0.5 and (400 - 40) / 720
// = 0.5. Points outside are clamped to 0..1 and flagged false. The right and bottom edges already
// count as outside: (1280, 760) is false, (1279, 759) the last point inside.
TEST(PictureMapping, points_become_fractions_of_the_picture) {
    const PictureRect r{0, 40, 1280, 720};
    struct Point {
        double px, py;
        Mapped want;
    } points[] = {
        {640, 400, {0.5, 0.5, true}},    {0, 40, {0, 0, true}},          {1280, 760, {1, 1, false}},
        {1279, 759, {1279.0 / 1280, 719.0 / 720, true}},                 {640, 20, {0.5, 0, false}},
        {-300, 2000, {0, 1, false}},
    };
    for (const auto& p : points) {
        SCOPED_TRACE(p.px);
        EXPECT_EQ(map_point(r, p.px, p.py), p.want);
    }
    // An empty picture has no width to divide by, so the result is a plain 0, 0 outside instead of
    // NaN or infinity.
    EXPECT_EQ(map_point(PictureRect{0, 0, 0, 100}, 5, 5), (Mapped{0, 0, false}));
}

// The amount is lines × 16 × delta / 120: 3 lines and a delta of 30 give 48 / 4 = 12. A count of
// 100 is still taken literally (1600), while 101 and the huge one give a fixed 160.
TEST(PictureMapping, wheel_notches_scroll_sixteen_units_a_line_and_keep_fractions_of_a_notch) {
    struct Case {
        int lines, delta;
        double want;
    } cases[] = {
        {3, 120, 48}, {3, -120, -48}, {3, 240, 96}, {0xFFFFFFF, 120, 160},  // a page a notch
        {101, 120, 160}, {100, 120, 1600}, {3, 30, 12}, {3, 1, 0.4},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.delta);
        EXPECT_DOUBLE_EQ(wheel_amount(c.lines, c.delta), c.want);
    }
}

class ScreenInput : public ::testing::Test {
protected:
    void SetUp() override { pw::configure(pw::Backend::Null); }
    // One case switches to the manual clock; going back here, even after a failed assertion, keeps
    // a stopped clock out of the next case.
    void TearDown() override { pw::null::use_real_clock(); }

    // Runs the whole body, scene included, on a fresh thread and waits for its end. EXPECT
    // failures inside still count for the test, but an exception that leaves the body would end
    // the process.
    template <typename F>
    static void on_window_thread(F body) {
        std::thread{body}.join();
    }
    // p is in the coordinates of the screen child, not of the window. The pump handles the message
    // before returning, so callers can look at sent() straight away.
    static void mouse(SessionScene& s, std::uint32_t message, pw::Point p, pw::WParam w = 0) {
        pw::null::mouse(s.screen(), message, p, w);
        s.pump();
    }
    // Strokes are a scan code and a down flag, with 0x100 added for extended keys: 0x11C is keypad
    // Enter, 0x1C the main one. The whole batch is queued before the single pump.
    static void keys(SessionScene& s, std::initializer_list<std::pair<std::uint16_t, bool>> strokes) {
        for (auto [scan, down] : strokes) pw::null::key(s.hwnd(), scan, down);
        s.pump();
    }
};

TEST_F(ScreenInput, pointer_and_buttons_map_into_the_letterboxed_picture_and_a_drag_is_clamped_to_its_edge) {
    on_window_thread([] {
        SessionScene s;
        s.connect();
        s.picture(1920, 1080);  // shown 1280 × 720 at y 40 in the 1280 × 800 screen
        mouse(s, pw::WM_MOUSEMOVE, {640, 400});
        mouse(s, pw::WM_MOUSEMOVE, {640, 20});          // over the bar: nothing
        mouse(s, pw::WM_LBUTTONDOWN, {640, 20});        // nor a click there
        EXPECT_FALSE(pw::get_capture());
        mouse(s, pw::WM_LBUTTONUP, {640, 20});
        mouse(s, pw::WM_LBUTTONDOWN, {320, 220});
        EXPECT_EQ(pw::get_capture(), s.screen());
        mouse(s, pw::WM_MOUSEMOVE, {-100, 900});        // out of the window, under the capture
        mouse(s, pw::WM_LBUTTONUP, {1400, -5});
        EXPECT_FALSE(pw::get_capture());
        // sent() hands over what was recorded and empties the record, so later checks see only
        // what came after. The press at (320, 220) gives 320 / 1280 and 180 / 720; under the
        // capture (-100, 900) is clamped to 0, 1.
        EXPECT_EQ(s.sent(), (Strings{R"({"t":"mm","x":0.5,"y":0.5})", R"({"t":"md","x":0.25,"y":0.25,"b":0})",
                                     R"({"t":"mm","x":0.0,"y":1.0})", R"({"t":"mu","x":1.0,"y":0.0,"b":0})"}));

        // The other buttons by their numbers; the side buttons are 3 and 4.
        const pw::Point mid{640, 400};
        mouse(s, pw::WM_RBUTTONDOWN, mid);
        mouse(s, pw::WM_MBUTTONDOWN, mid);
        // Both side buttons share one message; the high word of the WParam tells which one it was.
        mouse(s, pw::WM_XBUTTONDOWN, mid, pw::make_wparam(0, pw::XBUTTON1));
        mouse(s, pw::WM_XBUTTONDOWN, mid, pw::make_wparam(0, pw::XBUTTON2));
        mouse(s, pw::WM_XBUTTONUP, mid, pw::make_wparam(0, pw::XBUTTON2));
        mouse(s, pw::WM_XBUTTONUP, mid, pw::make_wparam(0, pw::XBUTTON1));
        mouse(s, pw::WM_MBUTTONUP, mid);
        EXPECT_EQ(pw::get_capture(), s.screen());  // the right button is still down
        mouse(s, pw::WM_RBUTTONUP, mid);
        EXPECT_FALSE(pw::get_capture());
        mouse(s, pw::WM_RBUTTONUP, mid);  // not held: nothing
        Strings b;
        // Shortens a message to its type and button, such as md2: characters 6 and 7 are the type,
        // the last but one is the button digit. It relies on "b" being last and a single digit.
        for (auto& j : s.sent()) b.push_back(j.substr(6, 2) + j.substr(j.size() - 2, 1));
        EXPECT_EQ(b, (Strings{"md2", "md1", "md3", "md4", "mu4", "mu3", "mu1", "mu2"}));

        // Not connected: the pointer sends nothing.
        s.end();
        mouse(s, pw::WM_MOUSEMOVE, mid);
        mouse(s, pw::WM_LBUTTONDOWN, mid);
        EXPECT_TRUE(s.sent().empty());
        EXPECT_FALSE(pw::get_capture());
    });
}

TEST_F(ScreenInput, the_wheel_scrolls_by_notch_in_floating_point_over_the_picture_only) {
    on_window_thread([] {
        SessionScene s;
        s.connect();
        s.picture(1920, 1080);
        auto wheel = [&](std::uint32_t message, pw::Point p, int delta) {
            // The delta sits in the high word as 16 bits. Going through uint16_t turns -30 into
            // 65506, with no sign bits spilling above it.
            mouse(s, message, p, pw::make_wparam(0, static_cast<unsigned>(static_cast<std::uint16_t>(delta))));
        };
        wheel(pw::WM_MOUSEWHEEL, {640, 400}, 120);
        wheel(pw::WM_MOUSEHWHEEL, {640, 400}, 120);
        wheel(pw::WM_MOUSEWHEEL, {640, 400}, -30);  // a quarter notch of a smooth wheel
        wheel(pw::WM_MOUSEWHEEL, {640, 10}, 120);   // over the bar
        // A vertical notch changes sign on the way (120 becomes dy -48), a horizontal one keeps
        // it. The quarter notch gives 48 × 30 / 120 = 12.
        EXPECT_EQ(s.sent(), (Strings{R"({"t":"wh","dx":0.0,"dy":-48.0})", R"({"t":"wh","dx":48.0,"dy":0.0})",
                                     R"({"t":"wh","dx":0.0,"dy":12.0})"}));
    });
}

TEST_F(ScreenInput, keys_go_by_code_name_and_only_while_connected) {
    on_window_thread([] {
        SessionScene s;
        keys(s, {{0x1E, true}});  // held before the session connects
        EXPECT_TRUE(s.sent().empty());
        s.connect();
        keys(s, {{0x1E, false},                                // its release was never announced
                 {0x2A, true}, {0x1E, true}, {0x1E, true},     // Shift, A, A repeating
                 {0x1E, false}, {0x2A, false},
                 {0x137, true}, {0x137, false},               // Print Screen: both on the release
                 {0x138, true}, {0x138, false},               // AltGr: the right Alt alone
                 {0x45, true}, {0x45, false},                 // Pause: never sent
                 {0x145, true}, {0x145, false},               // NumLock
                 {0x11C, true}, {0x11C, false}});             // keypad Enter
        // sent_input() shortens key messages to kd or ku and the code name. A repeat is passed on
        // as another kd, yet there is a single ku.
        EXPECT_EQ(s.sent_input(), (Strings{"kd ShiftLeft", "kd KeyA", "kd KeyA", "ku KeyA", "ku ShiftLeft",
                                           "kd PrintScreen", "ku PrintScreen", "kd AltRight", "ku AltRight",
                                           "kd NumLock", "ku NumLock", "kd NumpadEnter", "ku NumpadEnter"}));
        // Releasing the last Windows key lets go of the keys held with it, not of the modifiers.
        keys(s, {{0x15B, true}, {0x2A, true}, {0x20, true}, {0x15B, false}});
        // Shift gets no ku since it is still held; KeyD is let go though its own release hasn't
        // come.
        EXPECT_EQ(s.sent_input(), (Strings{"kd MetaLeft", "kd ShiftLeft", "kd KeyD", "ku MetaLeft", "ku KeyD"}));
    });
}

TEST_F(ScreenInput, losing_the_focus_releases_keys_last_first_then_buttons_and_the_capture) {
    on_window_thread([] {
        SessionScene s;
        s.connect();
        s.picture(1920, 1080);
        keys(s, {{0x1E, true}, {0x2A, true}});
        mouse(s, pw::WM_MOUSEMOVE, {640, 400});
        mouse(s, pw::WM_LBUTTONDOWN, {320, 220});
        s.sent();
        pw::null::deactivate(s.hwnd());
        s.pump();
        // Shift went down after A, so it goes up first. The button is released at the last pointer
        // position, that of its press.
        EXPECT_EQ(s.sent_input(), (Strings{"ku ShiftLeft", "ku KeyA", R"({"t":"mu","x":0.25,"y":0.25,"b":0})"}));
        EXPECT_FALSE(pw::get_capture());
        // Nothing is left to release twice.
        pw::null::activate(s.hwnd());
        keys(s, {{0x1E, false}, {0x2A, false}});
        mouse(s, pw::WM_LBUTTONUP, {320, 220});
        EXPECT_TRUE(s.sent().empty());
    });
}

TEST_F(ScreenInput, a_session_end_forgets_what_is_held_without_sending_and_lets_go_of_the_capture) {
    on_window_thread([] {
        SessionScene s;
        s.connect();
        s.picture(1920, 1080);
        keys(s, {{0x1E, true}});
        mouse(s, pw::WM_LBUTTONDOWN, {320, 220});
        s.sent();
        s.end();
        EXPECT_FALSE(pw::get_capture());
        EXPECT_TRUE(s.sent().empty());
        // The releases below belong to presses of the old session. If the held state survived into
        // the new one, they would reach a host that saw no press.
        s.window().start_session();
        s.connect();
        keys(s, {{0x1E, false}});
        mouse(s, pw::WM_LBUTTONUP, {320, 220});
        EXPECT_TRUE(s.sent().empty());
    });
}

TEST_F(ScreenInput, while_the_microphone_is_sent_a_long_held_key_is_released_150_ms_late_and_the_rest_waits) {
    on_window_thread([] {
        pw::null::use_manual_clock(vd_base::Clock::now());
        SessionScene s;
        s.connect();
        s.picture(1920, 1080);
        s.window().input.mic_sending = true;
        keys(s, {{0x1E, true}});
        pw::null::advance(1s);
        keys(s, {{0x1E, false}});
        pw::null::advance(50ms);
        // This move comes 50 ms into the delay. It has to queue behind the held-back release, or
        // the host would get the two out of order.
        mouse(s, pw::WM_MOUSEMOVE, {640, 400});
        EXPECT_EQ(s.sent_input(), (Strings{"kd KeyA"}));
        // 50 + 99 = 149 ms after the release, one short of the delay.
        pw::null::advance(99ms);
        s.pump();
        EXPECT_TRUE(s.sent().empty());
        pw::null::advance(1ms);  // timer 3, 150 ms after the release
        s.pump();
        EXPECT_EQ(s.sent_input(), (Strings{"ku KeyA", R"({"t":"mm","x":0.5,"y":0.5})"}));

        // A short press is released at once.
        keys(s, {{0x30, true}});
        // 299 ms still counts as short, while the 400 ms further down is long enough for the
        // delay.
        pw::null::advance(299ms);
        keys(s, {{0x30, false}});
        EXPECT_EQ(s.sent_input(), (Strings{"kd KeyB", "ku KeyB"}));

        // Closing the window sends a release the tail still holds back, then what is held.
        keys(s, {{0x1E, true}, {0x2A, true}});
        pw::null::advance(400ms);
        keys(s, {{0x1E, false}});
        s.sent();
        s.destroy();
        // KeyA was already up and only waiting, so it goes first; ShiftLeft is still down and is
        // released by the closing.
        EXPECT_EQ(s.sent_input(), (Strings{"ku KeyA", "ku ShiftLeft"}));
    });
}

}  // namespace
