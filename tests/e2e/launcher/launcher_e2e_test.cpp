// The program from start to end as a user meets it: started with VD_CONNECT
// pointing at the stand-in host, it opens the host's session window (and the
// launcher window unless VD_NO_LIST is set), and it ends with code 0 once its
// last window has closed.

#include <gtest/gtest.h>

#include "stand_in_host.hpp"
#include "launcher_on_x.hpp"

#include <vd_testsupport/eventually.hpp>
#include <vd_testsupport/process.hpp>
#include <vd_testsupport/temp_dir.hpp>


#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <sys/wait.h>

#include <fstream>
#include <set>
#include <sstream>

namespace {

using namespace std::chrono_literals;
using vd_testsupport::eventually;
using launcher_test::find_shown;
using launcher_test::save_ppm;

std::string read(const std::filesystem::path& p) {
    std::ifstream in{p};
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// What the window manager's close button sends.
void close_window(Display* dpy, ::Window w) {
    XEvent e{};
    e.xclient.type = ClientMessage;
    e.xclient.window = w;
    e.xclient.message_type = XInternAtom(dpy, "WM_PROTOCOLS", False);
    e.xclient.format = 32;
    e.xclient.data.l[0] = static_cast<long>(XInternAtom(dpy, "WM_DELETE_WINDOW", False));
    e.xclient.data.l[1] = CurrentTime;
    XSendEvent(dpy, w, False, NoEventMask, &e);
    XFlush(dpy);
}

struct Program {
    explicit Program(vd_test::XServer& x, std::map<std::string, std::string> env) : x(x) {
        env["DISPLAY"] = x.display();
        env["LOCALAPPDATA"] = (dir.path() / "local").string();
        env["APPDATA"] = (dir.path() / "app").string();
        env["XDG_CONFIG_HOME"] = (dir.path() / "config").string();
        env["VD_OPEN_PROGRAM"] = "true";
        // The start-up update check stays on loopback: nothing listens there.
        env["VD_UPDATE_TEST_ORIGIN"] = "https://127.0.0.1:1";
        process.emplace(vd_testsupport::Process::start({VD_DESKTOP}, env));
    }
    std::string log() const { return read(dir.path() / "local" / "Vorn Desktop" / "Logs" / "VornDesktop.log"); }
    ::Window find(const char* wm_class) {
        ::Window w = 0;
        eventually([&] { return (w = find_shown(x.connection(), DefaultRootWindow(x.connection()), wm_class)) != 0; },
                   20s);
        return w;
    }
    bool gone(const char* wm_class) {
        return eventually([&] { return find_shown(x.connection(), DefaultRootWindow(x.connection()), wm_class) == 0; },
                          20s);
    }
    // The exit status once the program has ended by itself.
    std::optional<int> ended(std::chrono::milliseconds limit) {
        if (!eventually([&] { return !process->running(); }, limit)) return std::nullopt;
        return process->stop();
    }

    vd_test::XServer& x;
    vd_testsupport::TempDir dir{"vd-launcher-e2e"};
    std::optional<vd_testsupport::Process> process;
};

TEST(LauncherE2e, without_the_list_VD_CONNECT_opens_its_session_and_closing_it_ends_the_program) {
    auto x = vd_test::XServer::start(true);
    vd_e2e::StandInHost host;
    Program program{*x, {{"VD_NO_LIST", ""}, {"VD_CONNECT", host.address()}}};
    const ::Window session = program.find("VornDesktopSession");
    ASSERT_NE(session, 0u) << program.log() << program.process->output();
    EXPECT_EQ(find_shown(x->connection(), DefaultRootWindow(x->connection()), "VornDesktop"), 0u);
    EXPECT_TRUE(eventually([&] { return program.log().find("connected to") != std::string::npos; }, 20s)) << program.log();

    close_window(x->connection(), session);
    auto status = program.ended(20s);
    ASSERT_TRUE(status) << program.log();
    ASSERT_TRUE(WIFEXITED(*status)) << *status;
    EXPECT_EQ(WEXITSTATUS(*status), 0);
    const auto log = program.log();
    EXPECT_NE(log.find("Vorn Desktop 0.6.27 started\n"), std::string::npos) << log;
    EXPECT_NE(log.find("connecting to " + host.address() + " at " + host.address() + "\n"), std::string::npos);
    EXPECT_NE(log.find("last window closed: quitting\n"), std::string::npos) << log;
    EXPECT_EQ(log.find("quitting: ended"), std::string::npos);
}

TEST(LauncherE2e, the_program_lives_on_for_its_session_after_the_launcher_window_has_closed) {
    auto x = vd_test::XServer::start(true);
    vd_e2e::StandInHost host;
    Program program{*x, {{"VD_CONNECT", host.address()}}};
    const ::Window launcher = program.find("VornDesktop");
    const ::Window session = program.find("VornDesktopSession");
    ASSERT_NE(launcher, 0u) << program.log() << program.process->output();
    ASSERT_NE(session, 0u) << program.log();
    EXPECT_EQ(x->text_property(launcher, "_NET_WM_NAME"), "Vorn Desktop 0.6.27");
    // The page has drawn: more than a blank view's one colour.
    vd_test::XServer::Shot shot;
    EXPECT_TRUE(eventually([&] {
        shot = x->screenshot(launcher);
        std::set<std::uint32_t> colours(shot.pixels.begin(), shot.pixels.end());
        return colours.size() > 8;
    }, 60s)) << "a loaded machine can take long over WebKit's first paint";
    save_ppm(shot, "launcher_e2e.ppm");

    close_window(x->connection(), launcher);
    ASSERT_TRUE(program.gone("VornDesktop"));
    EXPECT_TRUE(program.process->running()) << "the session window keeps the program";
    EXPECT_NE(find_shown(x->connection(), DefaultRootWindow(x->connection()), "VornDesktopSession"), 0u);

    close_window(x->connection(), session);
    auto status = program.ended(20s);
    ASSERT_TRUE(status) << program.log();
    ASSERT_TRUE(WIFEXITED(*status));
    EXPECT_EQ(WEXITSTATUS(*status), 0);
    EXPECT_NE(program.log().find("last window closed: quitting\n"), std::string::npos) << program.log();
}

}  // namespace
