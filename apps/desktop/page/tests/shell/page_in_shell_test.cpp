// The whole launcher page in the real shell on a private X server, in light
// and in dark: onboarding, the cloud welcome, the Tailscale list with
// computers of each kind and two connections saved through New Connection,
// Settings, the account dialog signed out and in, and the cloud list. The page's commands are
// answered here; a driver script of ours walks the page and asks for a
// screenshot of each scene. No console error and no policy violation may
// happen anywhere on the way. The screenshots are kept as test output.

#include "vd_launcher/gtk_shell.hpp"

#include "xserver.hpp"

#include <vd_base/json_writer.hpp>
#include <vd_testsupport/temp_dir.hpp>

#include <gtest/gtest.h>

#include <X11/Xlib.h>
#include <gdk-pixbuf/gdk-pixbuf.h>
#include <glib.h>
#include <gtk/gtk.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>

namespace {

using namespace vd_launcher::shell;
using namespace std::chrono_literals;


// ONBOARDED stands unquoted where a JSON boolean belongs, so this text is not valid JSON until
// get_settings puts true or false in its place. The search is case-sensitive and so passes over
// the lower-case "onboarded" key.
constexpr const char* settings_json = R"({"micEnabled":true,"micDevice":"usb-headset","devices":[{"name":"Desk Microphone","uid":"desk"}],"defaultInput":"Built-in Microphone","systemKeys":true,"clipboard":true,"hostSound":false,"files":true,"filesDir":null,"accessibility":true,"microphone":"denied","version":"0.6.27","build":27,"updates":null,"onboarded":ONBOARDED,"log":"/home/user/.local/state/Vorn Desktop/Logs/VornDesktop.log"})";

std::string row(const std::string& name, const std::string& ip, const std::string& os, const std::string& flags,
                const std::string& status) {
    return R"({"name":")" + name + R"(","ip":")" + ip + R"(","os":")" + os + R"(",)" + flags + R"(,"address":")" + ip +
           R"(:7400","status":")" + status + R"("})";
}

// Seven rows, one state each except for the last two, which share the offline flags. The count
// feeds the "rows" check: 7 live rows plus 1 saved connection make the 8 that check_walk expects.
// The row named with HTML tags is there to show that the page displays a name as text and builds
// no elements from it.
std::string tailscale_list() {
    const std::string host = R"("online":true,"isThisMac":false,"runsHost":true,"hostName":"Studio","asleep":false,"canWake":false,"atLoginWindow":false,"fileVault":true)";
    const std::string self = R"("online":true,"isThisMac":true,"runsHost":true,"hostName":null,"asleep":false,"canWake":false,"atLoginWindow":false,"fileVault":false)";
    const std::string login = R"("online":true,"isThisMac":false,"runsHost":true,"hostName":null,"asleep":false,"canWake":false,"atLoginWindow":true,"fileVault":false)";
    const std::string asleep = R"("online":false,"isThisMac":false,"runsHost":false,"hostName":null,"asleep":true,"canWake":true,"atLoginWindow":false,"fileVault":false)";
    const std::string idle = R"("online":true,"isThisMac":false,"runsHost":false,"hostName":null,"asleep":false,"canWake":false,"atLoginWindow":false,"fileVault":false)";
    const std::string offline = R"("online":false,"isThisMac":false,"runsHost":false,"hostName":null,"asleep":false,"canWake":false,"atLoginWindow":false,"fileVault":false)";
    return R"({"computers":[)" + row("Studio Mac", "100.64.0.1", "macOS", host, "Ready · 100.64.0.1") + "," +
           row("this-laptop", "100.64.0.2", "linux", self, "Ready · 100.64.0.2") + "," +
           row("gaming-pc", "100.64.0.3", "windows", login, "At the login window · 100.64.0.3") + "," +
           row("office-imac", "100.64.0.4", "macOS", asleep, "Asleep · 100.64.0.4") + "," +
           row("pixel", "100.64.0.5", "android", idle, "Online, Vorn Desktop host not running · 100.64.0.5") + "," +
           row("<b>x</b><img src=x>", "100.64.0.6", "linux", offline, "Offline · 100.64.0.6") + "," +
           row("old-server", "100.64.0.7", "linux", offline, "Offline · 100.64.0.7") + R"(],"error":null})";
}

// The same row shape with a "vdcloud:" identifier in the ip field and an empty os. Flags and
// status text are given separately, so they have to be kept in agreement by hand.
std::string cloud_list() {
    const std::string ready = R"("online":true,"isThisMac":false,"runsHost":true,"hostName":"Design Mac","asleep":false,"canWake":false,"atLoginWindow":false,"fileVault":false)";
    const std::string login = R"("online":true,"isThisMac":false,"runsHost":true,"hostName":"Render PC","asleep":false,"canWake":false,"atLoginWindow":true,"fileVault":false)";
    const std::string asleep = R"("online":false,"isThisMac":false,"runsHost":false,"hostName":"Home iMac","asleep":true,"canWake":true,"atLoginWindow":false,"fileVault":false)";
    return R"({"computers":[)" + row("Design Mac", "vdcloud:dev-1", "", ready, "Ready · Vorn Cloud") + "," +
           row("Render PC", "vdcloud:dev-2", "", login, "Login window · Vorn Cloud") + "," +
           row("Home iMac", "vdcloud:dev-3", "", asleep, "Offline · Vorn Cloud") + R"(],"error":null})";
}

// A null email marks the signed-out answer. Only that one offers providers, and check_walk relies
// on both: the focus on "Continue with Google" and the two sign-in marks among its three images.
std::string account(bool signed_in) {
    if (signed_in) {
        return R"({"server":"https://cloud.vorn.example","name":"Studio PC","email":"me@example.com","message":null,"oauth":{"providers":[],"open_signup":false}})";
    }
    return R"({"server":"https://cloud.vorn.example","name":"studio-pc","email":null,"message":null,"oauth":{"providers":["google","microsoft"],"open_signup":false}})";
}

// Each pixel is one packed integer with red in bits 16 to 23, green in 8 to 15 and blue in 0 to 7;
// the casts keep the low byte. 0xF9FAFB becomes 249, 250, 251.
void save_png(const vd_test::XServer::Shot& shot, const std::filesystem::path& path) {
    std::vector<guchar> rgb;
    rgb.reserve(shot.pixels.size() * 3);
    for (auto p : shot.pixels) {
        rgb.push_back(static_cast<guchar>(p >> 16));
        rgb.push_back(static_cast<guchar>(p >> 8));
        rgb.push_back(static_cast<guchar>(p));
    }
    // The pixbuf borrows the buffer instead of copying it, so `rgb` must stay alive and unchanged
    // until the unref. Rows are packed without padding, hence a stride of width * 3.
    GdkPixbuf* pixbuf = gdk_pixbuf_new_from_data(rgb.data(), GDK_COLORSPACE_RGB, FALSE, 8, shot.width, shot.height,
                                                 shot.width * 3, nullptr, nullptr);
    gdk_pixbuf_save(pixbuf, path.c_str(), "png", nullptr, nullptr);
    g_object_unref(pixbuf);
}

// What one walk leaves for check_walk: the driver's reports by name, where a repeated name keeps
// its last value, and the scene names in the order they were shot.
struct Walk {
    std::map<std::string, std::string> reports;
    std::vector<std::string> scenes;
};

// Runs the page once through every scene; the screenshots go to
// "launcher-page-<theme>-<scene>.png" in the working folder.
Walk walk_the_page(const std::string& theme) {
    // The web view keeps its local storage under the data folder: a fresh one,
    // so every walk starts as a first launch.
    vd_testsupport::TempDir data{"vd-page-data"};
    ::setenv("XDG_DATA_HOME", (data.path() / "share").c_str(), 1);
    ::setenv("XDG_CACHE_HOME", (data.path() / "cache").c_str(), 1);
    // Declared before the shell so that it is destroyed after it. DISPLAY has to be set before
    // create(), which opens the display.
    auto x = vd_test::XServer::start(true);
    ::setenv("DISPLAY", x->display().c_str(), 1);
    ::setenv("GDK_BACKEND", "x11", 1);
    auto made = GtkShell::create({page_assets(), page_content_security_policy, std::filesystem::path{VD_PAGE_DRIVER}});
    // ADD_FAILURE records the error and carries on, since GoogleTest's fatal assertions need a
    // function returning void. The empty Walk returned next then fails the checks as well.
    if (!made) ADD_FAILURE() << made.error();
    if (!made) return {};
    auto& shell = **made;
    // Needs the open display for the default settings object, and comes before run() so that the
    // window opens with the theme already chosen.
    g_object_set(gtk_settings_get_default(), "gtk-application-prefer-dark-theme", theme == "dark", nullptr);

    Walk walk;
    // The answers depend on these two flags: finish_onboarding changes what get_settings says, and
    // sign_in_test_account what cloud_account says. Handlers run on the main thread, so no lock is
    // needed.
    bool onboarded = false;
    bool signed_in = false;
    struct Shot {
        Reply reply;
        std::string name;
        vd_test::XServer* x;
        std::vector<std::string>* scenes;
        std::string theme;
    };
    Handlers handlers;
    handlers.setup = [&] {
        EXPECT_TRUE(shell.open_window({"main", "index.html", "Vorn Desktop 0.6.27", 500, 580, 420, 400}).has_value());
        shell.present("main");
    };
    handlers.invoke = [&](Call& call) {
        // A missing or non-string argument reads as an empty string, so list_computers without a
        // connection gets the Tailscale list.
        const auto text = [&](const char* name) {
            const auto* v = call.args.find(name);
            return v && v->as_string() ? std::string{*v->as_string()} : std::string{};
        };
        const std::string& c = call.command;
        if (c == "report") {
            walk.reports[text("what")] = text("value");
            call.reply(std::string{"null"});
            // Exit code 0 is what run() is expected to return; the reply goes out first.
            if (text("what") == "done") shell.exit(0);
        } else if (c == "scene") {
            // Two frames' worth of waiting would do; a loaded machine needs more.
            auto* shot = new Shot{call.reply, text("name"), x.get(), &walk.scenes, theme};
            // The reply is held back until the picture is taken, so a driver that waits for it
            // cannot move on to the next view too early. A timer is used because sleeping here
            // would block the loop that draws the page.
            g_timeout_add(400, +[](gpointer p) -> gboolean {
                // Takes over the allocation made above. The callback must therefore run just once,
                // which G_SOURCE_REMOVE ensures.
                std::unique_ptr<Shot> s{static_cast<Shot*>(p)};
                const auto xid = vd_test::find_by_class(s->x->connection(), DefaultRootWindow(s->x->connection()), "VornDesktop");
                if (xid) save_png(s->x->screenshot(xid), "launcher-page-" + s->theme + "-" + s->name + ".png");
                s->scenes->push_back(s->name);
                s->reply(std::string{"null"});
                return G_SOURCE_REMOVE;
            }, shot);
        } else if (c == "sign_in_test_account") {
            signed_in = true;
            call.reply(std::string{"null"});
        } else if (c == "get_settings") {
            std::string json = settings_json;
            // Works on a fresh copy each time, leaving the template intact; 9 is the length of
            // ONBOARDED.
            json.replace(json.find("ONBOARDED"), 9, onboarded ? "true" : "false");
            call.reply(json);
        } else if (c == "finish_onboarding") {
            onboarded = true;
            call.reply(std::string{"null"});
        } else if (c == "list_computers") {
            call.reply(text("connection") == "cloud" ? cloud_list() : tailscale_list());
        } else if (c == "cloud_account") {
            call.reply(account(signed_in));
        } else if (c == "tailscale_address") {
            // An answer has to be JSON text, so the address goes through the writer to become a
            // JSON string.
            vd_base::json::Writer w;
            w.string(text("host") + ":7400");
            call.reply(w.take());
        } else if (c == "check_updates") {
            call.reply(std::string{R"({"status":"Vorn Desktop 0.6.27 is up to date."})"});
        } else if (c == "take_pending_page" || c == "set_setting" || c == "connect" || c == "open_cloud_setup" ||
                   c == "choose_files_dir" || c == "show_log" || c == "request_permission") {
            // Accepted without any effect: a connect, for example, opens no session here.
            call.reply(std::string{"null"});
        } else {
            // Makes the shell refuse the command, so a new command used by the page needs a branch
            // above.
            return false;
        }
        return true;
    };
    handlers.exit_requested = [](std::optional<int>) { return true; };

    // A walk that stalls ends the test rather than hanging it.
    const auto give_up = g_timeout_add_seconds(90, +[](gpointer s) -> gboolean {
        static_cast<GtkShell*>(s)->exit(1);
        return G_SOURCE_REMOVE;
    }, &shell);
    EXPECT_EQ(shell.run(handlers), 0) << "the walk did not finish";
    // After a finished walk the timer is still pending and points at `shell`, which is about to be
    // destroyed. Left in place, it could fire during the next walk's loop.
    g_source_remove(give_up);
    return walk;
}

void check_walk(const Walk& walk, const std::string& ground) {
    // Compared as a whole, so a scene that is missing, repeated or out of order fails.
    const std::vector<std::string> scenes{"onboarding", "cloud-welcome", "new-connection", "list-tailscale", "settings",
                                          "settings-end", "account", "account-signed-in", "list-cloud"};
    EXPECT_EQ(walk.scenes, scenes);
    const auto report = [&](const char* what) {
        auto it = walk.reports.find(what);
        // Keeps a report that never came apart from an empty one; otherwise "problems" would pass
        // without the driver having reported.
        return it == walk.reports.end() ? std::string{"(none)"} : it->second;
    };
    EXPECT_EQ(report("problems"), "") << "console errors or policy violations";
    EXPECT_EQ(report("done"), "true");
    EXPECT_EQ(report("rows"), "8") << "seven live rows and one saved connection of its own";
    EXPECT_EQ(report("stored-source"), "tailscale");
    EXPECT_EQ(report("markup-row"), "<b>x</b><img src=x>");
    EXPECT_EQ(report("markup-elements"), "0");
    EXPECT_EQ(report("font"), "true");
    EXPECT_EQ(report("images"), "3 of 3") << "the application icon and both sign-in marks";
    EXPECT_EQ(report("ground"), ground) << "the page's colours for its theme";
    EXPECT_EQ(report("account-focus"), "Continue with Google");
    EXPECT_EQ(report("signed-in-focus"), "account-done");
}

TEST(LauncherPageInShell, WalksEveryViewInTheLightTheme) {
    check_walk(walk_the_page("light"), "rgb(249, 250, 251)");
}

// Takes the same path with the same expected reports; the theme preference, the screenshot names
// and the expected ground colour are what differ.
TEST(LauncherPageInShell, WalksEveryViewInTheDarkTheme) {
    check_walk(walk_the_page("dark"), "rgb(17, 24, 39)");
}

}  // namespace
