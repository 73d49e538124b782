// The hook against a real X server: keys typed through XTEST while the
// window is in front, with openbox as the window manager and the test's own
// connection playing a desktop that binds Super+R.

#include "vd_input_win/hook.hpp"

#include "xserver.hpp"

#include <vd_platform/win/window.hpp>

#include <gtest/gtest.h>

#include <X11/Xlib.h>

#include <functional>
#include <thread>

namespace {

using namespace vd_input_win::hook;
using namespace vd_platform::win;
using namespace std::chrono_literals;
using vd_test::XServer;

// X key codes (evdev): the X key code minus 8 is the Linux input code.
constexpr unsigned xk_r = 27;
constexpr unsigned xk_tab = 23;
constexpr unsigned xk_alt_l = 64;
constexpr unsigned xk_super_l = 133;

constexpr std::uintptr_t tick = 0xBEEF;

// Runs the thread's message loop until `done` holds or `limit` passes.
bool pump_until(Hwnd hwnd, const std::function<bool()>& done, std::chrono::milliseconds limit = 10s) {
    auto deadline = std::chrono::steady_clock::now() + limit;
    set_timer(hwnd, tick, 10ms);
    Msg m;
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline || !get_message(m)) break;
        if (m.hwnd == hwnd && m.message == WM_TIMER && m.wparam == tick) {
            set_timer(hwnd, tick, 10ms);
            continue;
        }
        dispatch_message(m);
    }
    kill_timer(hwnd, tick);
    return done();
}

void pump_for(Hwnd hwnd, std::chrono::milliseconds span) { pump_until(hwnd, [] { return false; }, span); }

struct Scene {
    Hwnd top;
    Hwnd screen;
    std::vector<std::uint16_t> key_messages;  // scans of the key messages the screen got
    std::vector<bool> activations;

    explicit Scene(const char* title) {
        top = create_window(WindowSpec{{}, title, "vd-test", Rect{0, 0, 320, 240}, false, 0,
                                       [this](Hwnd h, std::uint32_t m, WParam w, LParam l) -> LResult {
                                           if (m == WM_ACTIVATE) activations.push_back(loword(w) != WA_INACTIVE);
                                           return def_window_proc(h, m, w, l);
                                       }})
                  .value();
        screen = create_window(WindowSpec{top, {}, {}, Rect{0, 0, 320, 240}, true, 0,
                                          [this](Hwnd h, std::uint32_t m, WParam w, LParam l) -> LResult {
                                              if (m >= WM_KEYDOWN && m <= WM_SYSKEYUP) key_messages.push_back(scan_from_lparam(l));
                                              return def_window_proc(h, m, w, l);
                                          }})
                     .value();
        show_window(top, Show::Show);
    }
    ~Scene() { destroy_window(top); }
    bool active() const { return !activations.empty() && activations.back(); }
};

bool bring_to_front(XServer& x, Scene& s) {
    if (!x.xdotool({"windowactivate", "--sync", std::to_string(native_window(s.top))})) return false;
    if (!pump_until(s.top, [&] { return s.active() && get_foreground_window() == s.top; })) return false;
    set_focus(s.screen);
    return true;
}

void tap(XServer& x, std::initializer_list<unsigned> chord) {
    for (unsigned k : chord) x.key(k, true);
    for (auto it = std::rbegin(chord); it != std::rend(chord); ++it) x.key(*it, false);
}

TEST(X11Hook, super_r_goes_to_the_hook_and_not_to_the_desktop_while_the_hook_is_held) {
    auto x = XServer::start(true);
    Display* desktop = x->connection();
    ::Window root = DefaultRootWindow(desktop);
    XGrabKey(desktop, xk_r, Mod4Mask, root, True, GrabModeAsync, GrabModeAsync);
    XSync(desktop, False);
    auto desktop_presses_of_r = [&](int wanted) {
        // The desktop's copy of each Super+R is a KeyPress on its grab.
        int seen = 0;
        auto deadline = std::chrono::steady_clock::now() + 5s;
        while (std::chrono::steady_clock::now() < deadline) {
            while (XPending(desktop) > 0) {
                XEvent e;
                XNextEvent(desktop, &e);
                if (e.type == KeyPress && e.xkey.keycode == xk_r) ++seen;
            }
            if (seen >= wanted) break;
            std::this_thread::sleep_for(5ms);
        }
        return seen;
    };

    std::thread{[&] {
        Scene s{"session"};
        ASSERT_TRUE(bring_to_front(*x, s));
        std::vector<HookedKey> hooked;
        Swallowed swallowed;
        auto hook = install(s.top, [&](const HookedKey& k) {
            hooked.push_back(k);
            return swallowed.decide(k, true);
        });
        ASSERT_TRUE(hook.has_value()) << hook.error();

        tap(*x, {xk_super_l, xk_r});
        ASSERT_TRUE(pump_until(s.top, [&] { return hooked.size() >= 4; }));
        ASSERT_EQ(hooked.size(), 4u);
        EXPECT_EQ(hooked[0].scan, 0x15B);
        EXPECT_EQ(hooked[0].vk, VK_LWIN);
        EXPECT_EQ(hooked[1].scan, 0x13);
        EXPECT_FALSE(hooked[2].down);
        EXPECT_FALSE(hooked[1].injected_by_other);  // XTEST input counts as typed
        EXPECT_TRUE(s.key_messages.empty());
        // The grab's own focus change is no deactivation.
        pump_for(s.top, 50ms);
        EXPECT_EQ(s.activations, std::vector<bool>{true});

        // Without the hook the desktop takes Super+R, and the window sees only Super.
        *hook = Hook{};
        tap(*x, {xk_super_l, xk_r});
        EXPECT_EQ(desktop_presses_of_r(1), 1);  // this one; the first never reached it
        ASSERT_TRUE(pump_until(s.top, [&] { return s.key_messages.size() >= 2; }));
        EXPECT_EQ(s.key_messages, (std::vector<std::uint16_t>{0x15B, 0x15B}));
        EXPECT_EQ(hooked.size(), 4u);
        EXPECT_TRUE(s.active());
    }}.join();
}

// Openbox's window switcher is an override-redirect window it maps on the root.
bool switcher_shown(Display* desktop, bool& shown) {
    while (XPending(desktop) > 0) {
        XEvent e;
        XNextEvent(desktop, &e);
        if (e.type == MapNotify && e.xmap.override_redirect) shown = true;
    }
    return shown;
}

TEST(X11Hook, alt_tab_stays_with_the_window_while_hooked_and_switches_windows_without) {
    auto x = XServer::start(true);
    Display* desktop = x->connection();
    XSelectInput(desktop, DefaultRootWindow(desktop), SubstructureNotifyMask);
    XSync(desktop, False);
    std::thread{[&] {
        Scene other{"other"};
        Scene s{"session"};
        ASSERT_TRUE(bring_to_front(*x, other));
        ASSERT_TRUE(bring_to_front(*x, s));
        std::vector<HookedKey> hooked;
        Swallowed swallowed;
        auto hook = install(s.top, [&](const HookedKey& k) {
            hooked.push_back(k);
            return swallowed.decide(k, get_foreground_window() == s.top);
        });
        ASSERT_TRUE(hook.has_value()) << hook.error();
        tap(*x, {xk_alt_l, xk_tab});
        ASSERT_TRUE(pump_until(s.top, [&] { return hooked.size() >= 4; }));
        pump_for(s.top, 100ms);
        EXPECT_EQ(get_foreground_window(), s.top);
        EXPECT_TRUE(s.key_messages.empty());
        EXPECT_TRUE(swallowed.pending().empty());

        // Without it, openbox's Alt+Tab brings the other window to the front.
        // Alt is let go once openbox shows its switcher: by then it holds the
        // keyboard, and the release goes to it rather than to the window.
        *hook = Hook{};
        x->key(xk_alt_l, true);
        x->key(xk_tab, true);
        x->key(xk_tab, false);
        bool shown = false;
        ASSERT_TRUE(pump_until(s.top, [&] { return switcher_shown(desktop, shown); }));
        x->key(xk_alt_l, false);
        ASSERT_TRUE(pump_until(s.top, [&] { return get_foreground_window() == other.top; }));
        EXPECT_FALSE(s.active());
    }}.join();
}

TEST(X11Hook, a_window_that_is_not_shown_cannot_hold_the_hook) {
    auto x = XServer::start(false);
    std::thread{[&] {
        auto hidden = create_window(WindowSpec{{}, "hidden", "vd-test", Rect{0, 0, 100, 100}, false, 0, {}});
        ASSERT_TRUE(hidden.has_value());
        auto hook = install(*hidden, [](const HookedKey&) { return true; });
        ASSERT_FALSE(hook.has_value());
        EXPECT_EQ(hook.error(), "keyboard hook: the window is not shown");
        EXPECT_FALSE(has_callback());
        destroy_window(*hidden);
    }}.join();
}

}  // namespace
