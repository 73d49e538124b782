// A session window connected to the stand-in host on a private Xvfb with
// openbox: keys typed by key code through XTEST and clicks by xdotool reach
// the host as input events; with system shortcuts on Super+R goes to the host
// and not to the desktop's shortcut; the host's cursor shapes become the
// window's cursor at the picture's scale; the host is told the view size;
// choosing the other display in the bar's menu asks the host for it.

#include "stand_in_host.hpp"
#include "window_on_x.hpp"
#include "xserver.hpp"

#include <vd_media/letterbox.hpp>
#include <vd_testsupport/eventually.hpp>

#include "vd_viewer/log.hpp"
#include "vd_viewer/win/cursor.hpp"
#include "vd_viewer/win/input.hpp"
#include "vd_viewer/win/session_window.hpp"
#include "vd_viewer/win/title_bar.hpp"

#include <vd_platform/win/menu.hpp>

#include <gtest/gtest.h>

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/Xfixes.h>
#undef CursorShape  // X.h's query class; the record of that name is meant below
#include <dlfcn.h>

#include <fstream>
#include <functional>
#include <set>
#include <sstream>
#include <thread>

namespace {

using vd_viewer_test::read_log;

using vd_test::find_by_class;
using vd_test::keep_gl_driver_loaded;
using vd_testsupport::eventually;

using namespace vd_viewer::win;
using namespace std::chrono_literals;
using nlohmann::json;

// X key codes (evdev): the X key code minus 8 is the Linux input code.
constexpr unsigned xk_a = 38, xk_r = 27, xk_shift_l = 50, xk_super_l = 133;

// The screen child: the session window's child below the bar.
::Window screen_of(Display* dpy, ::Window session) {
    ::Window root = 0, parent = 0, *children = nullptr;
    unsigned n = 0;
    ::Window found = 0;
    if (XQueryTree(dpy, session, &root, &parent, &children, &n)) {
        for (unsigned i = 0; i < n && !found; ++i) {
            XWindowAttributes a{};
            if (XGetWindowAttributes(dpy, children[i], &a) && a.y > 0 && a.width > 300) found = children[i];
        }
        if (children) XFree(children);
    }
    return found;
}

// The host's record of the "input" channel, from the `from`-th message on.
std::vector<json> inputs(const vd_e2e::StandInHost& host) {
    std::vector<json> out;
    for (const auto& r : host.records()) {
        if (r.value("channel", "") == "input") out.push_back(json::parse(r["text"].get<std::string>()));
    }
    return out;
}

std::vector<std::string> keys(const std::vector<json>& events, std::size_t from) {
    std::vector<std::string> out;
    for (std::size_t i = from; i < events.size(); ++i) {
        const auto t = events[i]["t"].get<std::string>();
        if (t == "kd" || t == "ku") out.push_back(t + " " + events[i]["code"].get<std::string>());
    }
    return out;
}

struct Geometry {
    int x = 0, y = 0, width = 0, height = 0;
};
Geometry geometry(Display* dpy, ::Window w) {
    XWindowAttributes a{};
    XGetWindowAttributes(dpy, w, &a);
    int rx = 0, ry = 0;
    ::Window child = 0;
    XTranslateCoordinates(dpy, w, DefaultRootWindow(dpy), 0, 0, &rx, &ry, &child);
    return Geometry{rx, ry, a.width, a.height};
}

class Launcher {
public:
    SessionWindowCallback callback() {
        return std::make_shared<const std::function<void(const SessionWindowEvent&)>>([this](const SessionWindowEvent& e) {
            if (std::holds_alternative<SessionWindowEvent::Connected>(e.kind)) ++connected;
        });
    }
    std::atomic<int> connected{0};
};

TEST(InputE2e, typed_keys_clicks_shortcuts_cursor_view_and_display_reach_the_host) {
    keep_gl_driver_loaded();
    auto x = vd_test::XServer::start(true);
    Display* dpy = x->connection();
    vd_testsupport::TempDir logs{"vd-input-e2e-log"};
    ::setenv("LOCALAPPDATA", logs.path().c_str(), 1);
    // The desktop's own Super+R, and a watch for the popup menu's window.
    XGrabKey(dpy, xk_r, Mod4Mask, DefaultRootWindow(dpy), True, GrabModeAsync, GrabModeAsync);
    XSelectInput(dpy, DefaultRootWindow(dpy), SubstructureNotifyMask);
    XSync(dpy, False);
    int desktop_r = 0;
    bool popup_mapped = false;
    auto read_desktop = [&] {
        while (XPending(dpy) > 0) {
            XEvent e;
            XNextEvent(dpy, &e);
            if (e.type == KeyPress && e.xkey.keycode == xk_r) ++desktop_r;
            if (e.type == MapNotify && e.xmap.override_redirect) popup_mapped = true;
        }
    };

    vd_e2e::StandInHost host{{"--cursor-interval", "0.3"}};
    Launcher launcher;
    SessionSettings settings;
    settings.system_keys = true;
    auto window = open_session_window("studio", host.address(), settings, launcher.callback());
    ASSERT_TRUE(window.has_value()) << window.error();
    vd_viewer_test::CloseOnExit closer{*window};

    ::Window session = 0;
    ASSERT_TRUE(eventually([&] { return (session = find_by_class(dpy, DefaultRootWindow(dpy), "VornDesktopSession")) != 0; }, 10s));
    ASSERT_TRUE(eventually([&] { return launcher.connected == 1; }, 20s)) << read_log() << host.output();
    ::Window screen = 0;
    ASSERT_TRUE(eventually([&] { return (screen = screen_of(dpy, session)) != 0; }, 10s));
    // Input before the host's "input" channel is open has nowhere to go.
    ASSERT_FALSE(host.wait_for_record([](const json& r) { return r.value("event", "") == "channel-open" && r.value("label", "") == "input"; },
                                      20s)
                     .is_null());
    ASSERT_TRUE(x->xdotool({"windowactivate", "--sync", std::to_string(session)}));
    // Typing starts once the X focus is on the window, not when the window manager has only said it will be.
    ASSERT_TRUE(eventually([&] {
        ::Window focus = 0;
        int revert = 0;
        XGetInputFocus(dpy, &focus, &revert);
        return focus == session;
    }, 10s));

    // The host hears the view size: the screen child's, once the window manager has placed the window.
    Geometry sg;
    json view = host.wait_for_record(
        [&](const json& r) {
            sg = geometry(dpy, screen);
            return r.contains("signal") && r["signal"]["type"] == "view" && r["signal"]["w"] == sg.width &&
                   r["signal"]["h"] == sg.height;
        },
        10s);
    ASSERT_FALSE(view.is_null()) << read_log();

    // Typed keys, and Super+R, which the hook takes from the desktop.
    for (auto [code, down] : std::initializer_list<std::pair<unsigned, bool>>{
             {xk_shift_l, true}, {xk_a, true}, {xk_a, false}, {xk_shift_l, false},
             {xk_super_l, true}, {xk_r, true}, {xk_r, false}, {xk_super_l, false}}) {
        x->key(code, down);
    }
    const std::vector<std::string> want{"kd ShiftLeft", "kd KeyA",  "ku KeyA", "ku ShiftLeft",
                                        "kd MetaLeft",  "kd KeyR",  "ku KeyR", "ku MetaLeft"};
    EXPECT_TRUE(eventually([&] { return keys(inputs(host), 0).size() >= want.size(); }, 10s)) << host.output();
    EXPECT_EQ(keys(inputs(host), 0), want);
    read_desktop();
    EXPECT_EQ(desktop_r, 0);

    // A click in the middle of the screen child: the middle of the picture.
    const std::size_t before = inputs(host).size();
    ASSERT_TRUE(x->xdotool({"mousemove", "--window", std::to_string(screen), std::to_string(sg.width / 2),
                            std::to_string(sg.height / 2), "click", "1"}));
    ASSERT_TRUE(eventually([&] { return inputs(host).size() >= before + 3; }, 10s));
    auto clicks = inputs(host);
    std::vector<std::string> kinds;
    for (std::size_t i = before; i < clicks.size(); ++i) kinds.push_back(clicks[i]["t"]);
    EXPECT_EQ(kinds, (std::vector<std::string>{"mm", "md", "mu"}));
    EXPECT_NEAR(clicks[before + 1]["x"].get<double>(), 0.5, 0.01);
    EXPECT_NEAR(clicks[before + 1]["y"].get<double>(), 0.5, 0.01);
    EXPECT_EQ(clicks[before + 1]["b"], 0);

    // The host's cursors (32 and 24 points on a 1920-wide screen) at the
    // scale of its 320 × 240 picture in the screen child.
    const auto rect = vd_media::letterbox(320, 240, sg.width, sg.height);
    const double scale = cursor::scale_for(vd_proto::input::CursorShape{"", 32, 32, 0, 0, 1920}, rect.w);
    const int big = cursor::geometry({"", 32, 32, 0, 0, 1920}, scale).width;
    const int small = cursor::geometry({"", 24, 24, 0, 0, 1920}, scale).width;
    std::set<int> seen;
    EXPECT_TRUE(eventually([&] {
        if (XFixesCursorImage* img = XFixesGetCursorImage(dpy)) {
            seen.insert(img->width);
            XFree(img);
        }
        return seen.contains(big) && seen.contains(small);
    }, 10s)) << "wanted " << big << " and " << small;

    // The display item of the bar (the host has two displays), then "Display 2" in its menu.
    const Geometry wg = geometry(dpy, session);
    const auto items = TitleBar::layout(wg.width, 96, 2);
    ASSERT_EQ(items.front().kind, item::display);
    const auto menu = display_menu({{1, "Display 1", 1920, 1080, true}, {2, "Display 2", 1920, 1080, false}}, 1);
    const auto second = vd_platform::win::layout_menu(menu, 96).items.at(1);
    ASSERT_TRUE(x->xdotool({"mousemove", "--window", std::to_string(session), std::to_string(items.front().rect.left + 4), "8",
                            "click", "1"}));
    ASSERT_TRUE(eventually([&] { read_desktop(); return popup_mapped; }, 10s));
    ASSERT_TRUE(x->xdotool({"mousemove", std::to_string(wg.x + items.front().rect.left + (second.left + second.right) / 2),
                            std::to_string(wg.y + items.front().rect.bottom + (second.top + second.bottom) / 2), "click", "1"}));
    json chosen = host.wait_for_record(
        [](const json& r) { return r.contains("signal") && r["signal"]["type"] == "display"; }, 10s);
    ASSERT_FALSE(chosen.is_null()) << read_log();
    EXPECT_EQ(chosen["signal"]["display"], 2);
    EXPECT_TRUE(eventually([&] { return read_log().find("Stand-in streams Display 2 (1920×1080) of 2 display(s)") != std::string::npos; }, 10s))
        << read_log();
}

}  // namespace
