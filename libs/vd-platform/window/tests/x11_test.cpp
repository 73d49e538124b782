// The window layer against a real X server: each test starts its own Xvfb
// (and openbox where activation or the window manager's close matters) and
// drives it with xdotool, as a person at the screen would.

#include "xserver.hpp"

#include "vd_platform/win/cursor.hpp"
#include "vd_platform/win/keys.hpp"
#include "vd_platform/win/menu.hpp"
#include "vd_platform/win/paint.hpp"
#include "vd_platform/win/window.hpp"

#include <gtest/gtest.h>

#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/extensions/Xfixes.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <thread>

namespace {

using namespace vd_platform::win;
using namespace std::chrono_literals;
using vd_test::XServer;

// Each test follows one path: it starts an XServer, runs its body on a thread of its own, creates
// windows whose procedure is a Recorder, and causes input through xdotool, XTEST or posted
// messages. pump_until then runs the message loop until the recorded messages, or the state of a
// window, show what the test waits for. The list of Seen entries is the shared evidence: it keeps
// the order of arrival across all windows of one Recorder, so tests clear it before a step whose
// messages they count or compare.
struct Seen {
    Hwnd hwnd;
    std::uint32_t message;
    WParam wparam;
    LParam lparam;
};

// The procedure from proc() captures `this`, so a Recorder must stay at its address and outlive
// the windows that use it. One Recorder can serve several windows; Seen::hwnd then tells their
// messages apart.
struct Recorder {
    std::vector<Seen> seen;
    // An empty optional passes the message on to def_window_proc, while 0 is a real answer that
    // ends the handling. With no function set, every message gets the default treatment.
    std::function<std::optional<LResult>(Hwnd, std::uint32_t, WParam, LParam)> handle;

    WndProc proc() {
        return [this](Hwnd h, std::uint32_t m, WParam w, LParam l) -> LResult {
            // Recording comes before handling, so when a handler causes further messages, they
            // stand after the one that caused them. It also means that a count can rise before the
            // handler has done its work.
            seen.push_back(Seen{h, m, w, l});
            if (handle) {
                if (auto r = handle(h, m, w, l)) return *r;
            }
            return def_window_proc(h, m, w, l);
        };
    }
    // A default Hwnd counts the message for all windows of this Recorder.
    int count(std::uint32_t message, Hwnd hwnd = {}) const {
        return static_cast<int>(std::count_if(seen.begin(), seen.end(), [&](const Seen& s) {
            return s.message == message && (!hwnd || s.hwnd == hwnd);
        }));
    }
};

// pump_until recognises its own two timers by these ids and keeps them from the window procedure.
// A test's own timers therefore need other ids, such as the 1 and 2 used below, or they would
// never be recorded.
constexpr std::uintptr_t watchdog = 0xDEAD;
constexpr std::uintptr_t tick = 0xBEEF;

// Runs the message loop until `done` holds; false when `limit` passed first.
// Notifications the layer delivers inside get_message (activation, DPI) do
// not make it return, so a short tick looks at `done` again.
bool pump_until(Hwnd hwnd, const std::function<bool()>& done, std::chrono::milliseconds limit = 10s) {
    // The watchdog bounds the wait: without a timer, get_message could sleep forever when the
    // expected message does not come.
    set_timer(hwnd, watchdog, limit);
    set_timer(hwnd, tick, 10ms);
    Msg m;
    bool ok = true;
    while (!done()) {
        if (!get_message(m)) return false;
        if (m.hwnd == hwnd && m.message == WM_TIMER && m.wparam == tick) {
            // The tick is armed again by hand and not dispatched, so r.count(WM_TIMER) sees only
            // timers that a test has set itself.
            set_timer(hwnd, tick, 10ms);
            continue;
        }
        if (m.hwnd == hwnd && m.message == WM_TIMER && m.wparam == watchdog) {
            // The condition gets one last look, as it may have come true since the top of the
            // loop. For pump_for it is constantly false, so a span of 100ms ends here, with a
            // result that is ignored.
            ok = done();
            break;
        }
        dispatch_message(m);
    }
    // Both timers go before the return, so that neither fires into a later loop, where a new limit
    // is running.
    kill_timer(hwnd, watchdog);
    kill_timer(hwnd, tick);
    return ok;
}

// Lets the loop run for a while, to show that something does not happen.
void pump_for(Hwnd hwnd, std::chrono::milliseconds span) { pump_until(hwnd, [] { return false; }, span); }

// The join keeps everything the body captured by reference alive for as long as it runs. A failed
// ASSERT in the body returns from the lambda only, so the join is still reached, and the caller
// goes on after it.
template <typename F>
void on_window_thread(F body) {
    std::thread t{body};
    t.join();
}

// xdotool takes window ids as text, here in decimal.
std::string xid(Hwnd hwnd) { return std::to_string(native_window(hwnd)); }

Hwnd make_top(Recorder& r, Rect rect, const char* title = "vd-test") {
    auto h = create_window(WindowSpec{{}, title, "vd-test", rect, false, 0, r.proc()});
    // ASSERT cannot be used in a function that returns a value, so a failure is recorded here and
    // the caller gets an empty Hwnd.
    EXPECT_TRUE(h.has_value()) << (h ? "" : h.error());
    return h.value_or(Hwnd{});
}


TEST(X11Windows, posts_from_another_thread_come_before_paint_and_timers_and_a_timer_wakes_the_loop) {
    auto x = XServer::start(false);
    on_window_thread([&] {
        Recorder r;
        Hwnd w = make_top(r, Rect{0, 0, 300, 200});
        show_window(w, Show::Show);
        ASSERT_TRUE(pump_until(w, [&] { return r.count(WM_PAINT) > 0; }));
        // Showing the window has already painted it; without the clear, that WM_PAINT would come
        // first in the order checked below.
        r.seen.clear();
        std::thread sender{[w] {
            for (int i = 0; i < 100; ++i) post_message(w, WM_APP + 1, static_cast<WParam>(i));
        }};
        // After the join all 100 posts are in the queue. The timer of 0ms is due at once and the
        // window is invalid, so all three kinds of work are ready before the loop runs, and only
        // their priority decides the order.
        sender.join();
        set_timer(w, 1, 0ms);
        invalidate_rect(w);
        ASSERT_TRUE(pump_until(w, [&] { return r.count(WM_TIMER) > 0; }));
        std::vector<std::uint32_t> order;
        // Runs of the same message shrink to one entry, so 100 posts, a paint and a timer give
        // exactly three. A paint between two posts would split the run and add entries.
        for (auto& s : r.seen) {
            if (order.empty() || order.back() != s.message) order.push_back(s.message);
        }
        EXPECT_EQ(order, (std::vector<std::uint32_t>{WM_APP + 1, WM_PAINT, WM_TIMER}));
        EXPECT_EQ(r.count(WM_APP + 1), 100);

        // The loop sleeps in poll() on the queue and the X connection until the timer is due.
        r.seen.clear();
        // The clock is read before the timer is set, so the measured time cannot come out shorter
        // than the timer's own. Only the lower bound is checked, since a busy machine can add any
        // delay. As the count takes any WM_TIMER, a second firing of timer 1 would fail the check
        // too.
        auto started = std::chrono::steady_clock::now();
        set_timer(w, 2, 60ms);
        ASSERT_TRUE(pump_until(w, [&] { return r.count(WM_TIMER) > 0; }));
        EXPECT_GE(std::chrono::steady_clock::now() - started, 60ms);
        destroy_window(w);
    });
}

TEST(X11Windows, a_post_to_a_destroyed_window_fails_and_the_thread_goes_on) {
    auto x = XServer::start(false);
    on_window_thread([&] {
        Recorder ra, rb;
        Hwnd a = make_top(ra, Rect{0, 0, 200, 100});
        Hwnd b = make_top(rb, Rect{0, 0, 200, 100});
        show_window(a, Show::Show);
        show_window(b, Show::Show);
        // This post is accepted while the window exists but is still in the queue when the window
        // goes. It must be dropped, not delivered late.
        post_message(a, WM_APP + 1);
        destroy_window(a);
        // Starting from true makes sure that the false below comes from post_message itself.
        bool posted = true;
        std::thread([&] { posted = post_message(a, WM_APP + 1); }).join();
        EXPECT_FALSE(posted);
        std::thread([&] { post_message(b, WM_APP + 2); }).join();
        // Pumping for b runs the same thread's queue, so a message left over for the destroyed
        // window would have had its chance to arrive before ra is checked.
        ASSERT_TRUE(pump_until(b, [&] { return rb.count(WM_APP + 2) > 0; }));
        EXPECT_EQ(ra.count(WM_APP + 1), 0);
        destroy_window(b);
    });
}

TEST(X11Windows, the_window_managers_close_is_wm_close_and_activation_ignores_grabs) {
    auto x = XServer::start(true);
    on_window_thread([&] {
        Recorder r;
        Hwnd a = make_top(r, Rect{0, 0, 320, 240}, "first");
        Hwnd b = make_top(r, Rect{0, 0, 320, 240}, "second");
        show_window(a, Show::Show);
        show_window(b, Show::Show);
        ASSERT_TRUE(pump_until(a, [&] { return r.count(WM_PAINT, a) > 0 && r.count(WM_PAINT, b) > 0; }));
        // The newest WM_ACTIVATE of that window decides, hence the search from the end; a window
        // that never got one counts as inactive.
        auto active = [&](Hwnd h) {
            for (auto it = r.seen.rbegin(); it != r.seen.rend(); ++it) {
                if (it->hwnd == h && it->message == WM_ACTIVATE) return loword(it->wparam) != WA_INACTIVE;
            }
            return false;
        };
        // xdotool blocks this thread until the window manager has activated the window. The events
        // it causes are handled only when pump_until runs the loop afterwards.
        ASSERT_TRUE(x->xdotool({"windowactivate", "--sync", xid(a)}));
        ASSERT_TRUE(pump_until(a, [&] { return active(a) && get_foreground_window() == a; }));

        {
            // The grab moves the X focus (NotifyGrab): that is no deactivation.
            std::vector<RawKey> keys;
            // Returning true keeps the key from the window, false lets it through: scan code 0x13
            // (r) is swallowed, 0x1E (a) goes on as a normal key message.
            auto grab = KeyboardGrab::start(a, [&](const RawKey& k) {
                keys.push_back(k);
                return k.scan == 0x13;
            });
            ASSERT_TRUE(grab.has_value()) << grab.error();
            // X key codes are the Linux key codes plus 8, and for these plain keys the Linux code
            // equals the PC scan code: 27 - 8 = 19 = 0x13 and 38 - 8 = 30 = 0x1E.
            for (unsigned keycode : {27u, 38u}) {  // r, a
                x->key(keycode, true);
                x->key(keycode, false);
            }
            // Two keys with a press and a release each give four callbacks, so keys[0] is the
            // press of r and keys[2] the press of a. The WM_KEYUP can only be that of a, and shows
            // that the key let through has reached the window.
            ASSERT_TRUE(pump_until(a, [&] { return keys.size() >= 4 && r.count(WM_KEYUP) >= 1; }));
            EXPECT_EQ(keys[0].scan, 0x13);
            EXPECT_EQ(keys[2].scan, 0x1E);
            int r_keys = static_cast<int>(std::count_if(r.seen.begin(), r.seen.end(), [](const Seen& s) {
                return (s.message == WM_KEYDOWN || s.message == WM_KEYUP) && scan_from_lparam(s.lparam) == 0x13;
            }));
            EXPECT_EQ(r_keys, 0);
        }
        // The grab has ended with its scope, which moves the focus once more. The wait gives a
        // wrong deactivation time to arrive before the state is checked.
        pump_for(a, 100ms);
        EXPECT_TRUE(active(a));
        EXPECT_EQ(get_foreground_window(), a);

        ASSERT_TRUE(x->xdotool({"windowactivate", "--sync", xid(b)}));
        // Both halves of the change are awaited, since b's activation and a's deactivation are
        // separate messages.
        ASSERT_TRUE(pump_until(b, [&] { return active(b) && !active(a); }));
        EXPECT_EQ(get_foreground_window(), b);

        // Alt+F4 is the window manager's: it asks the window to close.
        ASSERT_TRUE(x->xdotool({"key", "alt+F4"}));
        // The loop waits on a, because b, which would carry the timers, is about to disappear. No
        // handler is set, so def_window_proc answers WM_CLOSE by destroying the window, which
        // gives the one WM_DESTROY.
        ASSERT_TRUE(pump_until(a, [&] { return !is_window(b); }));
        EXPECT_EQ(r.count(WM_CLOSE, b), 1);
        EXPECT_EQ(r.count(WM_DESTROY, b), 1);
        EXPECT_TRUE(is_window(a));
        destroy_window(a);
    });
}

TEST(X11Windows, a_click_on_the_button_is_wm_command_100) {
    auto x = XServer::start(false);
    on_window_thread([&] {
        Recorder r;
        // Black on the whole client area gives the screenshot a known background beside the
        // button.
        r.handle = [](Hwnd h, std::uint32_t m, WParam, LParam) -> std::optional<LResult> {
            if (m != WM_PAINT) return std::nullopt;
            Paint p{h};
            p.fill_rect(p.client(), Rgb{0, 0, 0});
            return 0;
        };
        Hwnd w = make_top(r, Rect{0, 0, 400, 300});
        auto button = create_button(w, "Reconnect", 100, Rect{140, 130, 260, 162});
        ASSERT_TRUE(button.has_value());
        show_window(*button, Show::Show);
        show_window(w, Show::Show);
        ASSERT_TRUE(pump_until(w, [&] { return r.count(WM_PAINT) > 0; }));
        // The button does not report to r, so the WM_PAINT above says nothing about it; this wait
        // lets it paint before the screenshot.
        pump_for(w, 50ms);
        auto shot = x->screenshot(native_window(w));
        ASSERT_EQ(shot.width, 400);
        EXPECT_EQ(shot.at(20, 20), 0x000000u);
        // The button covers x 140 to 260 and y 130 to 162. This point lies 10 right of and 5 below
        // its corner, inside the border and away from the middle; the next one is the corner
        // itself.
        EXPECT_EQ(shot.at(150, 135), 0xE1E1E1u);  // the button's face
        EXPECT_EQ(shot.at(140, 130), 0xADADADu);  // its border

        // The middle of the button: (140 + 260) / 2 = 200 and (130 + 162) / 2 = 146.
        ASSERT_TRUE(x->xdotool({"mousemove", "--window", xid(w), "200", "146", "click", "1"}));
        ASSERT_TRUE(pump_until(w, [&] { return r.count(WM_COMMAND) > 0; }));
        auto cmd = std::find_if(r.seen.begin(), r.seen.end(), [](const Seen& s) { return s.message == WM_COMMAND; });
        // The low word of wparam carries the id given to create_button, and lparam the button's
        // own handle.
        EXPECT_EQ(loword(cmd->wparam), 100u);
        EXPECT_EQ(cmd->lparam, static_cast<LParam>(button->id));

        // The wheel's buttons 4 to 7 are notches of 120; 8 and 9 the side buttons.
        r.seen.clear();
        // The point (20, 60) lies outside the button, so the messages go to the parent window.
        // Button 8 comes last, and its release tells the wait below that the wheel clicks have
        // arrived too.
        ASSERT_TRUE(x->xdotool({"mousemove", "--window", xid(w), "20", "60", "click", "4", "click", "7", "click", "8"}));
        ASSERT_TRUE(pump_until(w, [&] { return r.count(WM_XBUTTONUP) > 0; }));
        std::vector<std::pair<std::uint32_t, int>> wheel;
        for (auto& s : r.seen) {
            if (s.message == WM_MOUSEWHEEL || s.message == WM_MOUSEHWHEEL) wheel.emplace_back(s.message, wheel_delta(s.wparam));
            if (s.message == WM_XBUTTONDOWN) {
                EXPECT_EQ(xbutton(s.wparam), XBUTTON1);
                EXPECT_EQ(x_from_lparam(s.lparam), 20);
                EXPECT_EQ(y_from_lparam(s.lparam), 60);
            }
        }
        // Each xdotool click is a press and a release, yet a wheel button must give one notch, not
        // two.
        EXPECT_EQ(wheel, (std::vector<std::pair<std::uint32_t, int>>{{WM_MOUSEWHEEL, 120}, {WM_MOUSEHWHEEL, 120}}));
        destroy_window(w);
    });
}

TEST(X11Windows, a_popup_menu_choice_comes_back_as_wm_command_while_the_loop_goes_on) {
    auto x = XServer::start(false);
    on_window_thread([&] {
        Menu menu;
        menu.append(1000, "Display 1  (1920 × 1080)", true);
        menu.append_separator();
        menu.append(0, "Just a note", false, true);
        menu.append(1001, "Display 2  (1280 × 1024)");
        Recorder r;
        std::thread clicker;
        Point at;
        bool nested_refused = false;
        int posted_during_menu = 0;
        bool in_menu = false;
        Hwnd self;
        r.handle = [&](Hwnd h, std::uint32_t m, WParam, LParam) -> std::optional<LResult> {
            switch (m) {
                case WM_PAINT: {
                    Paint p{h};
                    p.fill_rect(p.client(), Rgb{32, 32, 32});
                    return 0;
                }
                case WM_APP + 5:
                    at = client_to_screen(h, Point{20, 20});
                    // This call runs a loop of its own until the menu closes, so the messages of
                    // the cases below arrive nested, while this one is still being handled.
                    track_popup_menu(menu, at, h);
                    return 0;
                case WM_ENTERMENULOOP:
                    in_menu = true;
                    // The click has to come from another thread: xdotool blocks its caller, and
                    // this thread must keep running the menu's loop. The post goes out first, so
                    // that it arrives while the menu is still open.
                    clicker = std::thread{[&, h] {
                        post_message(h, WM_APP + 1);
                        auto layout = layout_menu(menu, 96);
                        // Separators and notes count as items, so index 3 is the second display,
                        // with the command 1001.
                        Rect item = layout.items[3];
                        // Item rectangles are relative to the menu's corner, which stands at `at`
                        // in screen coordinates; half of left plus right is the item's middle.
                        int cx = at.x + (item.left + item.right) / 2;
                        int cy = at.y + (item.top + item.bottom) / 2;
                        x->xdotool({"mousemove", std::to_string(cx), std::to_string(cy), "click", "1"});
                    }};
                    return 0;
                case WM_EXITMENULOOP:
                    in_menu = false;
                    return 0;
                case WM_APP + 1:
                    // Only a message handled between the two menu loop notices counts, which
                    // proves that the menu's loop delivers posts. A second menu opened at this
                    // point must be refused at once.
                    if (in_menu) {
                        ++posted_during_menu;
                        nested_refused = !track_popup_menu(menu, Point{0, 0}, h);
                    }
                    return 0;
                default:
                    return std::nullopt;
            }
        };
        Hwnd w = make_top(r, Rect{0, 0, 400, 300});
        self = w;
        show_window(w, Show::Show);
        ASSERT_TRUE(pump_until(w, [&] { return r.count(WM_PAINT) > 0; }));
        post_message(w, WM_APP + 5);
        ASSERT_TRUE(pump_until(w, [&] { return r.count(WM_COMMAND) > 0; }));
        // A thread that is still joinable must not be destroyed, and this one uses the menu, the
        // point and the server by reference.
        clicker.join();
        auto cmd = std::find_if(r.seen.begin(), r.seen.end(), [](const Seen& s) { return s.message == WM_COMMAND; });
        EXPECT_EQ(loword(cmd->wparam), 1001u);
        EXPECT_EQ(posted_during_menu, 1);
        EXPECT_TRUE(nested_refused);
        EXPECT_EQ(r.count(WM_EXITMENULOOP), 1);
        destroy_window(self);
    });
}

TEST(X11Windows, keys_arrive_with_pc_scan_codes_and_auto_repeat_as_presses_alone) {
    auto x = XServer::start(true);
    // The server waits 150 ms before the first repeat and then repeats every 30 ms, which keeps
    // the part with the held key short. XSync makes sure that the server has taken the setting
    // before any key is pressed.
    XkbSetAutoRepeatRate(x->connection(), XkbUseCoreKbd, 150, 30);
    XSync(x->connection(), False);
    on_window_thread([&] {
        Recorder r;
        Hwnd w = make_top(r, Rect{0, 0, 320, 240});
        // A child window with the same procedure takes the focus below; the hwnd of each recorded
        // key then shows whether keys follow the focus or go to the top window.
        auto c = create_window(WindowSpec{w, {}, {}, Rect{0, 28, 320, 240}, true, 0, r.proc()});
        ASSERT_TRUE(c.has_value());
        show_window(w, Show::Show);
        ASSERT_TRUE(pump_until(w, [&] { return r.count(WM_PAINT, w) > 0; }));
        ASSERT_TRUE(x->xdotool({"windowactivate", "--sync", xid(w)}));
        ASSERT_TRUE(pump_until(w, [&] { return get_foreground_window() == w; }));
        set_focus(*c);
        r.seen.clear();
        auto keys = [&] {
            std::vector<Seen> out;
            for (auto& s : r.seen) {
                // The range also takes in the system key messages, so a key wrongly reported as
                // WM_SYSKEYDOWN breaks the comparison instead of going unnoticed.
                if (s.message >= WM_KEYDOWN && s.message <= WM_SYSKEYUP) out.push_back(s);
            }
            return out;
        };
        for (unsigned keycode : {38u, 133u, 105u, 104u}) {  // a, Super_L, Control_R, KP_Enter
            x->key(keycode, true);
            x->key(keycode, false);
        }
        ASSERT_TRUE(pump_until(w, [&] { return keys().size() >= 8; }));
        // The 0x100 in a scan code marks an extended key. It is what tells the right Control
        // (0x11D) from the left (0x1D) and the keypad's Enter (0x11C) from the main one (0x1C), as
        // the virtual key is the same for both.
        struct Want {
            std::uint32_t message;
            std::uint16_t scan;
            std::uint32_t vk;
        } want[] = {{WM_KEYDOWN, 0x1E, 'A'},         {WM_KEYUP, 0x1E, 'A'},
                    {WM_KEYDOWN, 0x15B, VK_LWIN},    {WM_KEYUP, 0x15B, VK_LWIN},
                    {WM_KEYDOWN, 0x11D, VK_CONTROL}, {WM_KEYUP, 0x11D, VK_CONTROL},
                    {WM_KEYDOWN, 0x11C, VK_RETURN},  {WM_KEYUP, 0x11C, VK_RETURN}};
        auto got = keys();
        ASSERT_EQ(got.size(), std::size(want));
        for (std::size_t i = 0; i < got.size(); ++i) {
            SCOPED_TRACE(i);
            EXPECT_EQ(got[i].hwnd, *c);
            EXPECT_EQ(got[i].message, want[i].message);
            EXPECT_EQ(scan_from_lparam(got[i].lparam), want[i].scan);
            EXPECT_EQ(got[i].wparam, WParam{want[i].vk});
        }

        r.seen.clear();
        x->key(56, true);  // b, held until the server repeats it
        // Three messages are the press and at least two repeats, due after about 150 and 180 ms.
        ASSERT_TRUE(pump_until(w, [&] { return keys().size() >= 3; }));
        x->key(56, false);
        ASSERT_TRUE(pump_until(w, [&] { return !keys().empty() && keys().back().message == WM_KEYUP; }));
        auto held = keys();
        // All but the last entry must be presses, as the release comes once, at the end. The
        // repeat bit is clear on the first press and set on each later one. Writing i + 1 < size
        // avoids an unsigned wrap for an empty list.
        for (std::size_t i = 0; i + 1 < held.size(); ++i) {
            SCOPED_TRACE(i);
            EXPECT_EQ(held[i].message, WM_KEYDOWN);
            EXPECT_EQ(scan_from_lparam(held[i].lparam), 0x30);
            EXPECT_EQ((held[i].lparam & KEY_REPEAT_BIT) != 0, i > 0);
        }
        destroy_window(w);
    });
}

// Ink: pixels that differ from the background.
Rect ink(const XServer::Shot& shot, Rect box, std::uint32_t background, int& count) {
    // The start values are inside out, so the first differing pixel replaces all four. Right and
    // bottom are exclusive: a single pixel at (10, 40) gives {10, 40, 11, 41}. Without any ink the
    // rectangle stays inside out and count is 0, so callers look at count first. The box must lie
    // within the shot.
    Rect r{1 << 30, 1 << 30, -1, -1};
    count = 0;
    for (int y = box.top; y < box.bottom; ++y) {
        for (int x = box.left; x < box.right; ++x) {
            if (shot.at(x, y) == background) continue;
            ++count;
            r = Rect{std::min(r.left, x), std::min(r.top, y), std::max(r.right, x + 1), std::max(r.bottom, y + 1)};
        }
    }
    return r;
}

TEST(X11Windows, painted_text_shows_on_the_screen) {
    auto x = XServer::start(false);
    on_window_thread([&] {
        Recorder r;
        r.handle = [](Hwnd h, std::uint32_t m, WParam, LParam) -> std::optional<LResult> {
            if (m != WM_PAINT) return std::nullopt;
            Paint p{h};
            Rect c = p.client();
            // The band and the area below it meet at y = 28, so the text has a plain black
            // background to be told apart from.
            p.fill_rect(Rect{0, 0, c.right, 28}, Rgb{76, 160, 255});
            p.fill_rect(Rect{0, 28, c.right, c.bottom}, Rgb{0, 0, 0});
            p.draw_text("Reconnecting to office…", Rect{0, 28, c.right, c.bottom}, vd_platform::win::Font{"Segoe UI", 20, 400},
                        Rgb{255, 255, 255}, DT_CENTER | DT_VCENTER | DT_SINGLELINE);
            return 0;
        };
        Hwnd w = make_top(r, Rect{0, 0, 480, 228});
        show_window(w, Show::Show);
        ASSERT_TRUE(pump_until(w, [&] { return r.count(WM_PAINT) > 0; }));
        pump_for(w, 50ms);
        auto shot = x->screenshot(native_window(w));
        ASSERT_EQ(shot.width, 480);
        ASSERT_EQ(shot.height, 228);
        // Rgb{76, 160, 255} in hex is 4C, A0, FF.
        EXPECT_EQ(shot.at(5, 5), 0x4CA0FFu);
        EXPECT_EQ(shot.at(5, 40), 0x000000u);
        int count = 0;
        Rect text = ink(shot, Rect{0, 28, 480, 228}, 0x000000u, count);
        ASSERT_GT(count, 100);
        // The text's rectangle runs from x 0 to 480 and from y 28 to 228, so its middle is (240,
        // 128). The vertical tolerance is wider because ink is not symmetric about the line: g
        // reaches below the baseline, and the exact shapes depend on the font.
        EXPECT_NEAR((text.left + text.right) / 2.0, 240, 3);
        EXPECT_NEAR((text.top + text.bottom) / 2.0, 128, 6);
        EXPECT_GT(text.width(), 150);
        destroy_window(w);
    });
}

TEST(X11Windows, the_dpi_comes_from_xft_dpi_and_a_change_is_announced) {
    auto x = XServer::start(false);
    // The property is set before the first window exists, so 120 must be read at creation. The
    // line in front of Xft.dpi checks that the value is found among other resources.
    x->set_root_text("RESOURCE_MANAGER", "Xft.antialias:\t1\nXft.dpi:\t120\n");
    on_window_thread([&] {
        Recorder r;
        Hwnd w = make_top(r, Rect{0, 0, 1280, 828});
        EXPECT_EQ(get_dpi_for_window(w), 120);
        x->set_root_text("RESOURCE_MANAGER", "Xft.dpi:\t144\n");
        // WM_DPICHANGED carries the new value in the low word of wparam, and get_dpi_for_window
        // must agree with it afterwards.
        ASSERT_TRUE(pump_until(w, [&] { return r.count(WM_DPICHANGED) > 0; }));
        auto it = std::find_if(r.seen.begin(), r.seen.end(), [](const Seen& s) { return s.message == WM_DPICHANGED; });
        EXPECT_EQ(loword(it->wparam), 144u);
        EXPECT_EQ(get_dpi_for_window(w), 144);
        destroy_window(w);
    });
}

TEST(X11Windows, an_image_cursor_shows_over_the_window_and_the_hints_reach_the_server) {
    auto x = XServer::start(false);
    on_window_thread([&] {
        // Premultiplied means that the colour is already scaled by alpha: full red 0xFF at alpha
        // 0x80 is stored as 0x80.
        std::vector<std::uint32_t> pixels(32 * 24, 0x80800000u);  // half-transparent red, premultiplied
        auto cursor = create_cursor(32, 24, 5, 6, pixels);
        ASSERT_TRUE(cursor.has_value()) << cursor.error();
        Recorder r;
        r.handle = [&](Hwnd, std::uint32_t m, WParam, LParam) -> std::optional<LResult> {
            if (m != WM_SETCURSOR) return std::nullopt;
            set_cursor(*cursor);
            // Any result ends the handling in Recorder, so def_window_proc cannot put another
            // cursor in place of this one.
            return 1;
        };
        Hwnd w = make_top(r, Rect{0, 0, 300, 200});
        set_window_text(w, "Büro — Vorn");
        IconImage icon{2, 2, {0xFFFF0000u, 0xFF00FF00u, 0xFF0000FFu, 0x00000000u}};
        set_window_icon(w, std::span{&icon, 1});
        set_min_size(w, 600, 410);
        show_window(w, Show::Show);
        ASSERT_TRUE(pump_until(w, [&] { return r.count(WM_PAINT, w) > 0; }));
        ASSERT_TRUE(x->xdotool({"mousemove", "--window", xid(w), "50", "50"}));
        ASSERT_TRUE(pump_until(w, [&] { return r.count(WM_SETCURSOR) > 0; }));

        XFixesCursorImage* img = nullptr;
        auto deadline = std::chrono::steady_clock::now() + 5s;
        // The cursor on the server changes some time after WM_SETCURSOR, so the image is polled
        // for up to 5 seconds while the loop keeps running. Xlib allocates each image, so those
        // that do not match are freed at once, and the null left behind makes a timeout visible to
        // the ASSERT below.
        while (std::chrono::steady_clock::now() < deadline) {
            pump_for(w, 10ms);
            img = XFixesGetCursorImage(x->connection());
            if (img && img->width == 32) break;
            if (img) XFree(img);
            img = nullptr;
        }
        ASSERT_NE(img, nullptr);
        EXPECT_EQ(img->height, 24);
        EXPECT_EQ(img->xhot, 5);
        EXPECT_EQ(img->yhot, 6);
        // XFixes gives each pixel as an unsigned long, which has 64 bits on common Linux systems;
        // the cast keeps the 32 bits of colour.
        EXPECT_EQ(static_cast<std::uint32_t>(img->pixels[0]), 0x80800000u);
        XFree(img);

        std::uint64_t id = native_window(w);
        EXPECT_EQ(x->text_property(id, "_NET_WM_NAME"), std::optional<std::string>{"Büro — Vorn"});
        auto icon_data = x->long_property(id, "_NET_WM_ICON", "CARDINAL");
        // The icon is stored as width, height and then the pixels by rows: 2 + 2 × 2 = 6 values.
        // Index 3 is therefore the second pixel, the green one.
        ASSERT_EQ(icon_data.size(), 6u);
        EXPECT_EQ(icon_data[0], 2);
        EXPECT_EQ(static_cast<std::uint32_t>(icon_data[3]), 0xFF00FF00u);
        auto hints = x->long_property(id, "WM_NORMAL_HINTS", "WM_SIZE_HINTS");
        // The size hints begin with the flags and four old position and size fields, so the
        // minimum width and height stand at 5 and 6, and at least 7 values are needed to read
        // them.
        ASSERT_GE(hints.size(), 7u);
        EXPECT_EQ(hints[5], 600);
        EXPECT_EQ(hints[6], 410);
        destroy_window(w);
    });
}

}  // namespace
