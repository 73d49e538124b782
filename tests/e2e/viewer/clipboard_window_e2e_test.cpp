// The clipboard of a real session window on a private Xvfb with openbox,
// against the stand-in host: the host's copy pastes here at once, a copy
// made here goes to the host when the window comes to the front, and
// neither comes back.

#include "stand_in_host.hpp"
#include "window_on_x.hpp"
#include "xclip.hpp"
#include "xserver.hpp"

#include <vd_base/base64.hpp>
#include <vd_platform/clipboard/clipboard.hpp>
#include <vd_testsupport/eventually.hpp>

#include "vd_viewer/win/session_window.hpp"

#include <gtest/gtest.h>

#include <X11/Xlib.h>

namespace {

using namespace std::chrono_literals;
using namespace vd_viewer::win;
using nlohmann::json;
using vd_testsupport::eventually;
using Bytes = std::vector<std::uint8_t>;

Bytes b(std::string_view s) { return Bytes(s.begin(), s.end()); }

std::vector<std::string> copies_at(const vd_e2e::StandInHost& host) {
    std::vector<std::string> out;
    for (const auto& r : host.records()) {
        if (r.value("event", "") != "clipboard-copy") continue;
        for (const auto& item : r["items"]) {
            auto data = vd_base::base64::decode(item.value("b64", ""));
            out.push_back(item["type"].get<std::string>() + " " + std::string(data->begin(), data->end()));
        }
    }
    return out;
}

TEST(ClipboardWindowE2e, the_hosts_copy_pastes_here_and_a_copy_made_here_reaches_the_host_when_the_window_is_in_front) {
    vd_test::keep_gl_driver_loaded();
    auto x = vd_test::XServer::start(true);
    vd_testsupport::TempDir logs{"vd-viewer-e2e-log"};
    ::setenv("LOCALAPPDATA", logs.path().c_str(), 1);
    vd_e2e::StandInHost host{{"--clipboard-text", "from the host"}};
    // The test's own view of the clipboard's change number, to wait for xclip.
    auto watch = vd_platform::clipboard::open_x11(x->display());
    ASSERT_TRUE(watch);
    vd_test::Xclip xclip{x->display(), [&] { return (*watch)->change_number(); }};

    auto launcher = std::make_shared<const std::function<void(const SessionWindowEvent&)>>([](const SessionWindowEvent&) {});
    auto window = open_session_window("studio", host.address(), {}, launcher);
    ASSERT_TRUE(window.has_value()) << window.error();
    vd_viewer_test::CloseOnExit closer{*window};

    ASSERT_TRUE(eventually([&] { return xclip.paste("UTF8_STRING") == b("from the host"); }, 20s))
        << vd_viewer_test::read_log() << host.output();
    auto hello = host.wait_for_record([](const json& r) { return r.value("event", "") == "clipboard-hello"; }, 5s);
    ASSERT_FALSE(hello.is_null());
    EXPECT_TRUE(hello["receive"].get<bool>());

    // Copied here while another window is in front; sent when the session window comes back.
    Display* dpy = x->connection();
    ::Window other = XCreateSimpleWindow(dpy, DefaultRootWindow(dpy), 0, 0, 100, 100, 0, 0, 0);
    XMapWindow(dpy, other);
    XSync(dpy, False);
    ASSERT_TRUE(x->xdotool({"windowactivate", "--sync", std::to_string(other)}));
    xclip.copy("UTF8_STRING", b("copied here"));
    const auto session = vd_test::find_by_class(dpy, DefaultRootWindow(dpy), "VornDesktopSession");
    ASSERT_NE(session, 0u);
    ASSERT_TRUE(x->xdotool({"windowactivate", "--sync", std::to_string(session)}));
    ASSERT_TRUE(eventually([&] { return !copies_at(host).empty(); }, 20s)) << vd_viewer_test::read_log();
    EXPECT_EQ(copies_at(host), std::vector<std::string>{"text/plain copied here"});

    // Once more to the front with no change: nothing more goes.
    ASSERT_TRUE(x->xdotool({"windowactivate", "--sync", std::to_string(other)}));
    ASSERT_TRUE(x->xdotool({"windowactivate", "--sync", std::to_string(session)}));
    std::this_thread::sleep_for(500ms);
    EXPECT_EQ(copies_at(host).size(), 1u);
    window->close();
    XDestroyWindow(dpy, other);
}

}  // namespace
