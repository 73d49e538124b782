/*
 * Tests the launcher's life from startup to exit, with its windows and sessions. Each test builds
 * a Launcher from the fixture, acts on its app and reads back what was recorded: shell windows and
 * events, opened sessions, log text and time slept. Work posted to the main loop runs when a test
 * calls run_posted, so the state before and after that turn can be checked apart. report plays an
 * event coming from a session window.
 */
#include "fixture.hpp"

#include <vd_base/utf8.hpp>
#include <vd_testsupport/eventually.hpp>

#include <atomic>
#include <thread>

#include <gtest/gtest.h>

namespace {

using namespace launcher_test;
using namespace std::chrono_literals;
using E = vd_viewer::win::SessionWindowEvent;

TEST(Startup, TheLauncherWindowOpensUnlessAVariableKeepsItClosed) {
    struct Case {
        std::map<std::string, std::string> env;
        bool window;
    };
    // The presence of VD_NO_LIST is enough: it is empty here and still keeps the window closed.
    for (const auto& c : {Case{{}, true}, Case{{{"VD_NO_LIST", ""}}, false}, Case{{{"VD_TEST_BACKGROUND", "1"}}, false}}) {
        Launcher l;
        l.env = c.env;
        VornDesktop::setup(l.app());
        l.shell.run_posted();
        ASSERT_EQ(l.shell.windows.size(), c.window ? 1u : 0u);
        // windows is empty in these cases, so windows[0] below must not be reached.
        if (!c.window) continue;
        const auto& w = l.shell.windows[0];
        EXPECT_EQ(w.label, "main");
        EXPECT_EQ(w.url, "index.html");
        EXPECT_EQ(w.title, "Vorn Desktop 0.6.27");
        EXPECT_EQ(std::tie(w.width, w.height, w.min_width, w.min_height), std::make_tuple(500, 580, 420, 400));
        EXPECT_EQ(l.shell.presented, std::vector<std::string>{"main"});
    }
}

TEST(Startup, VdConnectOpensItsWindowNamedByTheTextAndTheLastCloseEndsTheProcess) {
    Launcher l;
    l.env = {{"VD_NO_LIST", ""}, {"VD_CONNECT", "  127.0.0.1 "}};
    VornDesktop::setup(l.app());
    EXPECT_TRUE(l.opened.empty()) << "VD_CONNECT is read once the loop runs";
    l.shell.run_posted();
    ASSERT_EQ(l.opened.size(), 1u);
    EXPECT_EQ(l.opened[0].name, "  127.0.0.1 ");
    EXPECT_EQ(l.opened[0].address, "127.0.0.1:7400");
    EXPECT_TRUE(l.logged("connecting to   127.0.0.1  at 127.0.0.1:7400\n"));

    l.report(0, E::Closed{l.opened[0].id});
    EXPECT_EQ(l.app().sessions.size(), 1u) << "removed on the main thread, after the callback";
    l.shell.run_posted();
    EXPECT_EQ(l.app().sessions.size(), 0u);
    // VD_NO_LIST kept the launcher window closed, so the removed session was the last window and
    // the launcher asks the shell to exit with code 0.
    EXPECT_EQ(l.shell.exits, std::vector<int>{0});
    EXPECT_TRUE(l.logged("last window closed: quitting\n"));
    // A request that carries an exit code is let through.
    EXPECT_TRUE(VornDesktop::on_exit_requested(l.app(), 0));
}

TEST(Startup, ABadVdConnectIsLoggedAndIgnored) {
    Launcher l;
    l.env = {{"VD_CONNECT", "vdcloud:abc"}};
    VornDesktop::setup(l.app());
    // A cloud address is checked on the pool.
    EXPECT_TRUE(vd_testsupport::eventually([&] {
        l.shell.run_posted();
        return l.logged("VD_CONNECT: Vorn Cloud is off or signed out on this computer\n");
    }));
    EXPECT_TRUE(l.opened.empty());
}

// The check of a cloud address may wait on the credential store, so it never
// runs on the main thread, whatever white space the address comes with.
TEST(Startup, AVdConnectCloudAddressIsCheckedOffTheMainThread) {
    // The last two begin with a no-break space and an ideographic space. A test for the "vdcloud:"
    // prefix that skipped only ASCII white space would take them for plain addresses and check
    // them on the main thread.
    for (const std::string text : {"vdcloud:abc", " \tvdcloud:abc", "\u00A0vdcloud:abc", "\u3000vdcloud:abc "}) {
        Launcher l;
        l.env = {{"VD_NO_LIST", ""}, {"VD_CONNECT", text}};
        // Atomic because the replaced service writes them on a pool thread while this thread reads
        // them.
        std::atomic<bool> on_main{false}, checked{false};
        const auto main_thread = std::this_thread::get_id();
        l.services.connect_target = [&](const std::string& address) -> std::expected<std::string, std::string> {
            on_main = std::this_thread::get_id() == main_thread;
            checked = true;
            return std::string{vd_base::utf8::trim(address)};
        };
        VornDesktop::setup(l.app());
        EXPECT_TRUE(vd_testsupport::eventually([&] {
            l.shell.run_posted();
            return !l.opened.empty();
        })) << text;
        EXPECT_TRUE(checked) << text;
        EXPECT_FALSE(on_main) << text;
        // EXPECT_TRUE above doesn't end the test, so an empty list has to be caught before
        // indexing.
        if (!l.opened.empty()) {
            EXPECT_EQ(l.opened[0].address, "vdcloud:abc") << text;
        }
    }
}

TEST(Shutdown, ClosingTheLauncherLeavesTheProcessToItsSessionsThenEnds) {
    Launcher l;
    VornDesktop::setup(l.app());
    l.shell.run_posted();
    VornDesktop::sessions::open_session(l.app(), "studio", "studio:7400");
    l.shell.close_window("main");
    // nullopt is an exit request without a code, as when the launcher window closes. It is refused
    // while a session is open; the exit comes later, after the session's own Closed report.
    EXPECT_FALSE(VornDesktop::on_exit_requested(l.app(), std::nullopt)) << "the session keeps the process";
    l.report(0, E::Closed{l.opened[0].id});
    l.shell.run_posted();
    EXPECT_EQ(l.shell.exits, std::vector<int>{0});
    EXPECT_TRUE(VornDesktop::on_exit_requested(l.app(), 0));
    VornDesktop::on_exit(l.app());
    // The list is already empty, so on_exit has nothing to close: it writes no "ended" line and
    // skips the pause.
    EXPECT_FALSE(l.logged("quitting: ended"));
    EXPECT_EQ(l.slept, 0ms);
}

TEST(Shutdown, ClosingTheLauncherWithoutSessionsEndsAtOnceWithoutAPause) {
    Launcher l;
    VornDesktop::setup(l.app());
    l.shell.close_window("main");
    // The same request without a code is granted here, because no session is left to keep the
    // process.
    EXPECT_TRUE(VornDesktop::on_exit_requested(l.app(), std::nullopt));
    VornDesktop::on_exit(l.app());
    EXPECT_FALSE(l.logged("quitting: ended"));
    EXPECT_EQ(l.slept, 0ms);
}

TEST(Shutdown, EndingWithSessionsClosesThemAllAgainstOneDeadlineThenPauses) {
    struct Case {
        int windows;
        bool close;
        std::chrono::milliseconds wait;  // before the 0.3 s pause
    };
    // Two windows that close when asked cost only the 300 ms pause. Three that stay open cost 2000
    // + 300 = 2300 ms, where a wait for each would come to 6300 ms.
    for (auto c : {Case{2, true, 0ms}, Case{3, false, 2000ms}}) {
        Launcher l;
        l.windows_close = c.close;
        for (int i = 0; i < c.windows; ++i) {
            // Each window needs its own address, since a repeated one would raise the open window
            // instead of adding a session.
            VornDesktop::sessions::open_session(l.app(), "pc", "10.0.0." + std::to_string(i) + ":7400");
        }
        VornDesktop::on_exit(l.app());
        for (auto& o : l.opened) EXPECT_TRUE(*o.close_requested);
        // The entries are gone even when the windows never closed, as on_exit takes them out of
        // the list.
        EXPECT_EQ(l.app().sessions.size(), 0u);
        EXPECT_TRUE(l.logged("quitting: ended " + std::to_string(c.windows) + " session(s)\n"));
        // Windows that never go cost one 2 s wait in all, not 2 s each.
        EXPECT_GE(l.slept, c.wait + 300ms);
        // The 10 ms of room allow for the 5 ms steps in which close_windows polls.
        EXPECT_LE(l.slept, c.wait + 310ms);
    }
}

TEST(Sessions, OneWindowPerAddressComparedExactly) {
    Launcher l;
    auto& app = l.app();
    VornDesktop::sessions::open_session(app, "studio", "studio.tail:7400");
    // Drops the event of the first open, so the checks below see only what the later calls emit.
    l.shell.clear_events();
    const auto before = l.log();
    VornDesktop::sessions::open_session(app, "other name", "studio.tail:7400");
    EXPECT_EQ(l.opened.size(), 1u);
    EXPECT_EQ(*l.opened[0].raised, 1);
    EXPECT_EQ(l.log(), before) << "raising logs nothing";
    EXPECT_TRUE(l.shell.events().empty()) << "and emits nothing";
    // The name is the same as the first one's, but only the address is compared, so this opens a
    // second window.
    VornDesktop::sessions::open_session(app, "studio", "100.64.0.7:7400");
    EXPECT_EQ(l.opened.size(), 2u);
    EXPECT_EQ(l.shell.count("sessions-changed"), 1);
}

TEST(Sessions, NewWindowsGetTheSettingsOfTheMomentTheyOpen) {
    Launcher l;
    auto& app = l.app();
    VornDesktop::sessions::open_session(app, "a", "a:1");
    ASSERT_TRUE(app.settings->set_setting("systemKeys", vd_base::json::Value{false}));
    ASSERT_TRUE(app.settings->set_setting("micDevice", vd_base::json::Value{std::string{"usb-mic"}}));
    VornDesktop::sessions::open_session(app, "b", "b:1");
    const auto& first = l.opened[0].settings;
    const auto& second = l.opened[1].settings;
    // The first window was opened before the two changes and keeps the defaults, since
    // session_settings gave it a copy.
    EXPECT_TRUE(first.system_keys && first.mic_enabled && first.clipboard && first.host_sound && first.files);
    EXPECT_FALSE(first.mic_device_uid);
    EXPECT_FALSE(second.system_keys);
    EXPECT_EQ(second.mic_device_uid, "usb-mic");
}

TEST(Sessions, WindowReportsSaveSettingsLogAndAnnounce) {
    Launcher l;
    auto& app = l.app();
    VornDesktop::sessions::open_session(app, "studio", "studio:7400");
    // Stores a device first, so that the nullopt in the Mic report has something to remove.
    app.settings->save_setting_str("micDeviceUID", std::string{"usb-mic"});
    l.shell.clear_events();

    l.report(0, E::Mic{false, std::nullopt});
    EXPECT_FALSE(app.settings->setting_bool("micEnabled", true));
    EXPECT_FALSE(app.settings->setting_str("micDeviceUID"));
    l.report(0, E::HostSound{false});
    EXPECT_FALSE(app.settings->setting_bool("hostSound", true));
    l.report(0, E::Ended{l.opened[0].id, "The other side left"});
    EXPECT_TRUE(l.logged("session ended: The other side left\n"));
    EXPECT_EQ(app.sessions.size(), 1u) << "the entry stays until the window has closed";
    std::vector<std::string> names;
    for (auto& e : l.shell.events()) names.push_back(e.name + "=" + e.payload);
    // Mic and HostSound each announce the settings and then the sessions; Ended changes no setting
    // and announces only the sessions. The order is part of the check.
    EXPECT_EQ(names, (std::vector<std::string>{"settings-changed=null", "sessions-changed=null",
                                               "settings-changed=null", "sessions-changed=null",
                                               "sessions-changed=null"}));
}

TEST(Sessions, CloseAllEmptiesTheListAtOnceAndKeepsTheLauncher) {
    Launcher l;
    auto& app = l.app();
    VornDesktop::setup(app);
    for (auto a : {"a:1", "b:1", "c:1"}) VornDesktop::sessions::open_session(app, a, a);
    VornDesktop::sessions::close_all(app);
    // Checked before any window has reported, so the list is emptied by close_all itself and not
    // by the Closed events.
    EXPECT_EQ(app.sessions.size(), 0u);
    for (auto& o : l.opened) EXPECT_TRUE(*o.close_requested);
    // The windows' own reports find no entry and leave the launcher open.
    for (std::size_t i = 0; i < 3; ++i) l.report(i, E::Closed{l.opened[i].id});
    l.shell.run_posted();
    EXPECT_TRUE(l.shell.exits.empty());
    EXPECT_TRUE(l.shell.has_window("main"));
}

TEST(Launcher, ShowWithAPageEmitsItWhenOpenAndKeepsItPendingWhenNot) {
    Launcher l;
    auto& app = l.app();
    VornDesktop::show_launcher(app, std::string{"settings"});
    // No window was open, so the page waits in pending for the new window to fetch. take also
    // clears it, which is why the next call finds nothing.
    EXPECT_EQ(app.pending.take(), "settings") << "a new window asks for its page";
    EXPECT_FALSE(app.pending.take());
    // The window now exists, so the page goes out as an event, with the name as a JSON string,
    // quotes included.
    VornDesktop::show_launcher(app, std::string{"settings"});
    ASSERT_EQ(l.shell.events().size(), 1u);
    EXPECT_EQ(l.shell.events()[0].name, "show");
    EXPECT_EQ(l.shell.events()[0].payload, "\"settings\"");
    EXPECT_EQ(l.shell.windows.size(), 1u);
}

TEST(Launcher, AWindowThatCannotBeBuiltIsLogged) {
    Launcher l;
    // Set before setup, which builds the launcher window itself: the failure is in the log without
    // a run_posted.
    l.shell.fail_open = "no display";
    VornDesktop::setup(l.app());
    EXPECT_TRUE(l.logged("can't open the computer list: no display\n"));
    EXPECT_TRUE(l.shell.windows.empty());
}

}  // namespace
