// A session window on a real X server (a private Xvfb with openbox): it
// opens with its title, paints its bar and centre message, the Reconnect
// button starts a session when clicked, and the window manager's close ends
// the session and the window's threads.

#include "fake_session.hpp"
#include "window_on_x.hpp"
#include "xserver.hpp"

#include <vd_testsupport/eventually.hpp>

#include "vd_viewer/log.hpp"
#include "vd_viewer/win/session_window.hpp"
#include "vd_viewer/win/title_bar.hpp"

#include <vd_testsupport/temp_dir.hpp>

#include <gtest/gtest.h>

#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <dlfcn.h>

#include <fstream>
#include <functional>
#include <sstream>
#include <thread>

namespace {

using vd_viewer_test::read_log;

using vd_test::find_by_class;
using vd_test::keep_gl_driver_loaded;
using vd_testsupport::eventually;

using namespace vd_viewer::win;
using namespace vd_viewer_test;
using namespace std::chrono_literals;
using E = vd_session::SessionEvent;

int pixels_near(const vd_test::XServer::Shot& shot, vd_platform::win::Rect r, vd_platform::win::Rgb c, int tol) {
    int n = 0;
    for (int y = std::max(r.top, 0); y < std::min(r.bottom, shot.height); ++y) {
        for (int x = std::max(r.left, 0); x < std::min(r.right, shot.width); ++x) {
            auto p = shot.at(x, y);
            n += std::abs(static_cast<int>((p >> 16) & 0xFF) - c.r) <= tol &&
                 std::abs(static_cast<int>((p >> 8) & 0xFF) - c.g) <= tol && std::abs(static_cast<int>(p & 0xFF) - c.b) <= tol;
        }
    }
    return n;
}

TEST(SessionWindowOnX, OpensPaintsReconnectsAndClosesCleanly) {
    keep_gl_driver_loaded();
    auto x = vd_test::XServer::start(true);
    vd_testsupport::TempDir logs{"vd-viewer-x-log"};
    ::setenv("LOCALAPPDATA", logs.path().c_str(), 1);
    FakeTransport transport;
    Recorder launcher;
    auto window = open_session_window("Studio", "100.64.0.2:7400", {}, launcher.callback(),
                                      Services{transport.starter(), audio::no_audio()});
    ASSERT_TRUE(window.has_value()) << window.error();
    vd_viewer_test::CloseOnExit closer{*window};

    ::Window xid = 0;
    ASSERT_TRUE(eventually([&] { return (xid = find_by_class(x->connection(), DefaultRootWindow(x->connection()),
                                                             "VornDesktopSession")) != 0; }));
    EXPECT_EQ(x->text_property(xid, "_NET_WM_NAME"), "Studio");
    // The window manager keeps it at least 5·dpi by 328·dpi/96 (at 96 dpi).
    auto hints = x->long_property(xid, "WM_NORMAL_HINTS", "WM_SIZE_HINTS");
    ASSERT_GE(hints.size(), 7u);
    EXPECT_EQ(hints[5], 480);
    EXPECT_EQ(hints[6], 328);

    // The bar, the status line and "Connecting to Studio…" under it.
    const int mid = 28 + (828 - 28) / 2;
    const vd_platform::win::Rect centre{40, mid - 60, 1200, mid + 10};
    vd_test::XServer::Shot shot;
    ASSERT_TRUE(eventually([&] {
        shot = x->screenshot(xid);
        // The window manager may trim the width to fit its frame on the screen.
        return shot.width > 1200 && shot.height == 828 && shot.at(2, 2) == 0x202020 &&
               pixels_near(shot, centre, colour::centre, 16) > 20;
    })) << shot.width << "x" << shot.height;
    EXPECT_GT(pixels_near(shot, {10, 0, 400, 28}, colour::status, 16), 20);
    EXPECT_EQ(shot.at(5, 200), 0x000000u);

    // The session fails: its sentence and the Reconnect button show.
    transport.last()->emit(E::Ended{vd_session::SessionEnd::failed("no H.264 in the offer")});
    const int left = (shot.width - 120) / 2;
    const vd_platform::win::Rect button{left, mid + 20, left + 120, mid + 52};
    ASSERT_TRUE(eventually([&] {
        shot = x->screenshot(xid);
        return pixels_near(shot, button, {225, 225, 225}, 8) > 1000;
    }));
    ASSERT_TRUE(x->xdotool({"mousemove", "--window", std::to_string(xid), std::to_string(left + 60), std::to_string(mid + 36), "click", "1"}));
    ASSERT_TRUE(eventually([&] { return transport.starts() == 2; }));
    EXPECT_NE(read_log().find("Reconnect: reconnecting to Studio now\n"), std::string::npos);
    // The decode thread draws into the screen window with the X server's OpenGL.
    EXPECT_NE(read_log().find("drawing with OpenGL on "), std::string::npos) << read_log();

    // The window manager's close button.
    Display* dpy = x->connection();
    XEvent e{};
    e.xclient.type = ClientMessage;
    e.xclient.window = xid;
    e.xclient.message_type = XInternAtom(dpy, "WM_PROTOCOLS", False);
    e.xclient.format = 32;
    e.xclient.data.l[0] = static_cast<long>(XInternAtom(dpy, "WM_DELETE_WINDOW", False));
    e.xclient.data.l[1] = CurrentTime;
    XSendEvent(dpy, xid, False, NoEventMask, &e);
    XFlush(dpy);
    ASSERT_TRUE(eventually([&] { return launcher.of<SessionWindowEvent::Closed>().size() == 1; }));
    EXPECT_TRUE(wait_for_window_threads(10s));
    EXPECT_FALSE(window->shared->window_open.load());
    EXPECT_TRUE(transport.last()->only_closed());
    EXPECT_NE(read_log().find("session window for Studio closed\n"), std::string::npos);
    EXPECT_EQ(launcher.of<SessionWindowEvent::Closed>().size(), 1u);
}

}  // namespace
