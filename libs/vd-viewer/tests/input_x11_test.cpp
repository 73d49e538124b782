// The session window's input on a real X server with openbox: keys typed by
// key code through XTEST, the pointer moved and clicked with xdotool, the
// host's cursor read back with XFixes, a desktop shortcut played by the
// test's own key grab. The session behind the window records what it is sent.

#include "vd_viewer/win/input.hpp"

#include "png.hpp"
#include "session_scene.hpp"
#include "xserver.hpp"

#include <vd_platform/win/menu.hpp>
#include <vd_platform/win/window.hpp>

#include <gtest/gtest.h>

#include <X11/Xlib.h>
#include <X11/extensions/Xfixes.h>
// X.h names a query class CursorShape; the record of that name is meant here.
#undef CursorShape

#include <thread>

namespace {

using namespace vd_viewer::win;
using namespace std::chrono_literals;
namespace pw = vd_platform::win;
using vd_session::SessionEvent;
using vd_test::XServer;
using vd_viewer_test::SessionScene;
using Strings = std::vector<std::string>;

// X key codes (evdev): the X key code minus 8 is the Linux input code.
namespace xk {
constexpr unsigned a = 38, r = 27, shift_l = 50, alt_gr = 108, print = 107, kp_enter = 104, right = 114,
                   super_l = 133;
}

std::string xid(pw::Hwnd h) { return std::to_string(pw::native_window(h)); }

void tap(XServer& x, std::initializer_list<unsigned> chord) {
    for (unsigned k : chord) x.key(k, true);
    for (auto it = std::rbegin(chord); it != std::rend(chord); ++it) x.key(*it, false);
}

// The window in front with its session connected and a 1920 × 1080 picture,
// shown at half its size, filling the 960 × 540 screen child below the bar.
void bring_up(XServer& x, SessionScene& s) {
    pw::set_window_size(s.hwnd(), 960, 568);
    ASSERT_TRUE(s.pump_until([&] { return pw::get_client_rect(s.screen()) == pw::Rect{0, 0, 960, 540}; }));
    s.connect();
    s.picture(1920, 1080);
    ASSERT_TRUE(x.xdotool({"windowactivate", "--sync", xid(s.hwnd())}));
    ASSERT_TRUE(s.pump_until([&] { return s.window().active && pw::get_focus() == s.screen(); }));
    s.sent();
}

TEST(X11SessionInput, typed_keys_and_clicks_arrive_as_input_events_and_a_switch_away_releases_what_is_held) {
    auto x = XServer::start(true);
    std::thread{[&] {
        SessionScene s;
        bring_up(*x, s);
        tap(*x, {xk::shift_l, xk::a});
        tap(*x, {xk::alt_gr});
        tap(*x, {xk::kp_enter});
        tap(*x, {xk::right});
        EXPECT_EQ(s.wait_input(10), (Strings{"kd ShiftLeft", "kd KeyA", "ku KeyA", "ku ShiftLeft", "kd AltRight",
                                             "ku AltRight", "kd NumpadEnter", "ku NumpadEnter", "kd ArrowRight",
                                             "ku ArrowRight"}));

        const std::string screen = xid(s.screen());
        ASSERT_TRUE(x->xdotool({"mousemove", "--window", screen, "480", "270", "click", "1"}));
        ASSERT_TRUE(x->xdotool({"click", "4"}));  // the wheel away from the user
        ASSERT_TRUE(x->xdotool({"click", "8"}));  // the first side button
        EXPECT_EQ(s.wait_input(6), (Strings{R"({"t":"mm","x":0.5,"y":0.5})", R"({"t":"md","x":0.5,"y":0.5,"b":0})",
                                            R"({"t":"mu","x":0.5,"y":0.5,"b":0})", R"({"t":"wh","dx":0.0,"dy":-48.0})",
                                            R"({"t":"md","x":0.5,"y":0.5,"b":3})", R"({"t":"mu","x":0.5,"y":0.5,"b":3})"}));

        // A key and a button held while another window comes to the front.
        x->key(xk::a, true);
        ASSERT_TRUE(x->xdotool({"mousedown", "1"}));
        EXPECT_EQ(s.wait_input(2), (Strings{"kd KeyA", R"({"t":"md","x":0.5,"y":0.5,"b":0})"}));
        auto other = pw::create_window(pw::WindowSpec{{}, "other", "vd-test", pw::Rect{0, 0, 200, 200}, false, 0, {}});
        ASSERT_TRUE(other.has_value());
        pw::show_window(*other, pw::Show::Show);
        ASSERT_TRUE(x->xdotool({"windowactivate", "--sync", xid(*other)}));
        EXPECT_EQ(s.wait_input(2), (Strings{"ku KeyA", R"({"t":"mu","x":0.5,"y":0.5,"b":0})"}));
        x->key(xk::a, false);
        ASSERT_TRUE(x->xdotool({"mouseup", "1"}));
        pw::destroy_window(*other);
    }}.join();
}

TEST(X11SessionInput, super_r_goes_to_the_host_and_not_the_desktop_only_while_system_shortcuts_are_on) {
    auto x = XServer::start(true);
    // The desktop's shortcut: a passive grab of Super+R on the root window.
    Display* desktop = x->connection();
    XGrabKey(desktop, xk::r, Mod4Mask, DefaultRootWindow(desktop), True, GrabModeAsync, GrabModeAsync);
    XSync(desktop, False);
    int desktop_saw = 0;
    auto desktop_presses = [&] {
        while (XPending(desktop) > 0) {
            XEvent e;
            XNextEvent(desktop, &e);
            if (e.type == KeyPress && e.xkey.keycode == xk::r) ++desktop_saw;
        }
        return desktop_saw;
    };
    std::thread{[&] {
        SessionSettings settings;
        settings.system_keys = true;
        SessionScene s{settings};
        bring_up(*x, s);
        ASSERT_TRUE(s.window().keyboard_hook.held());
        tap(*x, {xk::super_l, xk::r});
        tap(*x, {xk::print});  // openbox's screenshot key
        EXPECT_EQ(s.wait_input(6),
                  (Strings{"kd MetaLeft", "kd KeyR", "ku KeyR", "ku MetaLeft", "kd PrintScreen", "ku PrintScreen"}));

        // Off: the window lets the keyboard go, and the desktop gets its shortcut.
        s.window().system_command(sys_system_keys);
        EXPECT_FALSE(s.window().keyboard_hook.held());
        tap(*x, {xk::super_l, xk::r});
        EXPECT_TRUE(s.pump_until([&] { return desktop_presses() >= 1; }));
        EXPECT_EQ(desktop_presses(), 1);  // the first one never reached it
        EXPECT_EQ(s.wait_input(2), (Strings{"kd MetaLeft", "ku MetaLeft"}));
    }}.join();
}

TEST(X11SessionInput, a_keyboard_grab_refused_while_another_program_holds_the_keyboard_is_taken_once_it_lets_go) {
    auto x = XServer::start(true);
    Display* other = x->connection();
    std::thread{[&] {
        SessionSettings settings;
        settings.system_keys = true;
        SessionScene s{settings};
        bring_up(*x, s);
        ASSERT_TRUE(s.window().keyboard_hook.held());
        s.window().system_command(sys_system_keys);
        ASSERT_FALSE(s.window().keyboard_hook.held());

        // Another program (a window manager's switcher) holds the keyboard
        // when the window wants it.
        ASSERT_EQ(XGrabKeyboard(other, DefaultRootWindow(other), False, GrabModeAsync, GrabModeAsync, CurrentTime),
                  GrabSuccess);
        XSync(other, False);
        s.window().system_command(sys_system_keys);
        EXPECT_FALSE(s.window().keyboard_hook.held());
        XUngrabKeyboard(other, CurrentTime);
        XSync(other, False);
        ASSERT_TRUE(s.pump_until([&] { return s.window().keyboard_hook.held(); }));
        s.sent();
        tap(*x, {xk::super_l, xk::r});
        EXPECT_EQ(s.wait_input(4), (Strings{"kd MetaLeft", "kd KeyR", "ku KeyR", "ku MetaLeft"}));
    }}.join();
}

struct ShownCursor {
    int width = 0, height = 0, hot_x = 0, hot_y = 0;
};

std::optional<ShownCursor> shown_cursor(XServer& x, SessionScene& s, const std::function<bool(const ShownCursor&)>& want) {
    std::optional<ShownCursor> seen;
    s.pump_until([&] {
        if (XFixesCursorImage* img = XFixesGetCursorImage(x.connection())) {
            seen = ShownCursor{img->width, img->height, img->xhot, img->yhot};
            XFree(img);
        }
        return seen && want(*seen);
    });
    return seen;
}

TEST(X11SessionInput, the_hosts_cursor_shape_is_the_cursor_over_the_picture_at_its_scale) {
    auto x = XServer::start(true);
    std::thread{[&] {
        SessionScene s;
        bring_up(*x, s);
        // 32 points on the host's 1920-wide screen, drawn 960 wide: 16 pixels.
        s.session_event({SessionEvent::CursorShape{{vd_viewer_test::solid_png_base64(32, 32, vd_viewer_test::Rgba{0, 0, 0, 255}),
                                                    32, 32, 5, 9, 1920}}});
        const std::string screen = xid(s.screen());
        ASSERT_TRUE(x->xdotool({"mousemove", "--window", screen, "480", "270"}));
        auto c = shown_cursor(*x, s, [](const ShownCursor& c) { return c.width == 16; });
        ASSERT_TRUE(c.has_value());
        EXPECT_EQ(c->height, 16);
        EXPECT_EQ(c->hot_x, 3);  // 2.5 and 4.5 round away from zero
        EXPECT_EQ(c->hot_y, 5);

        // A wider window with the picture letterboxed: 1200 wide, 20 pixels,
        // and the arrow over the bars above and below it.
        pw::set_window_size(s.hwnd(), 1200, 778);
        ASSERT_TRUE(s.pump_until([&] { return pw::get_client_rect(s.screen()) == pw::Rect{0, 0, 1200, 750}; }));
        ASSERT_TRUE(x->xdotool({"mousemove", "--window", screen, "600", "375"}));
        c = shown_cursor(*x, s, [](const ShownCursor& c) { return c.width == 20; });
        ASSERT_TRUE(c.has_value());
        EXPECT_EQ(c->hot_x, 3);
        EXPECT_EQ(c->hot_y, 6);
        ASSERT_TRUE(x->xdotool({"mousemove", "--window", screen, "600", "10"}));
        EXPECT_TRUE(shown_cursor(*x, s, [](const ShownCursor& c) { return c.width != 20; }).has_value());
    }}.join();
}

TEST(X11SessionInput, choosing_a_display_in_the_bars_menu_sends_display) {
    auto x = XServer::start(true);
    Display* desktop = x->connection();
    XSelectInput(desktop, DefaultRootWindow(desktop), SubstructureNotifyMask);
    XSync(desktop, False);
    std::thread{[&] {
        SessionScene s;
        bring_up(*x, s);
        s.session_event({SessionEvent::Displays{{{1, "Main", 1920, 1080, true}, {2, "Side", 1280, 1024, false}}, 1}});
        auto items = s.window().items();
        ASSERT_EQ(items.front().kind, item::display);
        const pw::Rect it = items.front().rect;
        auto menu = display_menu(s.window().displays.list(), s.window().displays.current());
        auto layout = pw::layout_menu(menu, pw::get_dpi_for_window(s.hwnd()));
        const pw::Point corner = pw::client_to_screen(s.hwnd(), {it.left, it.bottom});
        const pw::Rect side = layout.items.at(1);

        // The menu runs its own loop on this thread; the person's click comes from another.
        std::thread person{[&] {
            auto deadline = std::chrono::steady_clock::now() + 10s;
            bool mapped = false;
            while (!mapped && std::chrono::steady_clock::now() < deadline) {
                while (XPending(desktop) > 0) {
                    XEvent e;
                    XNextEvent(desktop, &e);
                    if (e.type == MapNotify && e.xmap.override_redirect) mapped = true;
                }
                std::this_thread::sleep_for(5ms);
            }
            x->xdotool({"mousemove", std::to_string(corner.x + (side.left + side.right) / 2),
                        std::to_string(corner.y + (side.top + side.bottom) / 2), "click", "1"});
        }};
        x->xdotool({"mousemove", "--window", xid(s.hwnd()), std::to_string(it.left + 4), "8", "click", "1"});
        Strings got;
        s.pump_until([&] {
            for (auto& m : s.sent()) got.push_back(m);
            return !got.empty();
        });
        person.join();
        using vd_proto::signal::SignalMessage;
        EXPECT_EQ(got, (Strings{SignalMessage{SignalMessage::Display{2}}.to_json()}));
    }}.join();
}

}  // namespace
