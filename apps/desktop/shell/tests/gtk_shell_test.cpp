// The real shell on a private X server: the window with its title and sizes,
// the page's commands answered, events reaching the page (one sent before
// anyone listened included), and a page that keeps to its own files: no
// inline script, no foreign navigation, no new window.

#include "vd_launcher/gtk_shell.hpp"

#include <gtest/gtest.h>

#include "launcher_on_x.hpp"

#include <vd_base/json_writer.hpp>
#include <vd_testsupport/temp_dir.hpp>


#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <glib.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <map>
#include <thread>
#include <vector>

namespace vd_launcher::shell {
AssetTable test_page_assets();
}  // namespace vd_launcher::shell

namespace {

using namespace vd_launcher::shell;
using namespace std::chrono_literals;
using launcher_test::find_shown;
using launcher_test::save_ppm;

// `script-src` has no 'unsafe-inline', so the page's inline script must be blocked, and the `csp`
// report below names the directive that blocked it. Inline styles are allowed.
constexpr const char* policy = "default-src 'self'; img-src 'self' data:; style-src 'self' 'unsafe-inline'; script-src 'self'";

// The page drives this test: its script sends commands, and its findings arrive as `report`
// commands that fill `reports`. A timer watches for the last of them, takes a screenshot and exits
// with 3. The checks come after the loop has ended.
TEST(GtkShell, ShowsThePageAnswersCommandsDeliversEventsAndKeepsToItsOwnFiles) {
    auto x = vd_test::XServer::start(true);
    ::setenv("DISPLAY", x->display().c_str(), 1);
    ::setenv("GDK_BACKEND", "x11", 1);
    // GTK reads the display variables when it starts inside `create`, so they have to be set
    // before this call.
    auto made = GtkShell::create({test_page_assets(), policy, std::nullopt});
    ASSERT_TRUE(made.has_value()) << made.error();
    auto& shell = **made;

    std::map<std::string, std::string> reports;  // what → value as JSON
    std::optional<Reply> waiting;
    std::vector<std::thread> workers;
    bool held_sent = false, live_sent = false;
    Handlers handlers;
    handlers.setup = [&] {
        auto opened = shell.open_window({"main", "index.html", "Vorn Desktop 0.6.27", 500, 580, 420, 400});
        EXPECT_TRUE(opened.has_value());
        shell.present("main");
    };
    handlers.invoke = [&](Call& call) {
        if (call.command == "report") {
            std::string value;
            vd_base::json::Writer w;
            // Strings and booleans are written back as JSON, and other kinds become "(other)". The
            // checks below therefore see a string with its quotes and a boolean as bare `true`.
            if (const auto* v = call.args.find("value")) {
                if (v->as_string()) {
                    w.string(*v->as_string());
                } else if (v->as_bool()) {
                    w.boolean(*v->as_bool());
                } else {
                    w.string("(other)");
                }
            }
            reports[*call.args.find("what")->as_string()] = w.take();
            call.reply(std::string{"null"});
            // Sent once, from inside the handler of the first report that finds `globals` present,
            // so it also shows that `emit` may be called while a command is being handled.
            if (!live_sent && reports.contains("globals")) {
                live_sent = true;
                shell.emit("live", R"({"n":1})");
            }
            return true;
        }
        if (call.command == "echo") {
            // Answered from another thread, as the blocking pool answers.
            workers.emplace_back([reply = call.reply] { reply(R"({"echoed":"héllo","deep":[[1]]})"); });
            return true;
        }
        if (call.command == "refuse") {
            call.reply(std::unexpected(std::string{"no, thanks"}));
            return true;
        }
        if (call.command == "wait") {
            // Kept and answered by the timer on a later turn of the loop, which shows that a reply
            // outlives the handler call that received it.
            waiting = call.reply;
            return true;
        }
        return false;
    };
    // Grants the exit; a refusal here would leave `run` turning.
    handlers.exit_requested = [](std::optional<int>) { return true; };

    std::uint64_t xid = 0;
    vd_test::XServer::Shot shot;
    const auto deadline = std::chrono::steady_clock::now() + 60s;
    struct Tick {
        std::function<bool()> step;
    } tick{[&] {
        if (waiting && !held_sent) {
            // Set before sending, so that the event and the answer go out once although the step
            // runs every 50 ms.
            held_sent = true;
            shell.emit("held", R"("kept for the first listener")");
            (*waiting)(std::string{"null"});
        }
        // Ten is the number of names expected below. Past the deadline the step goes on with what
        // has arrived, so a silent page shows up as failed checks, not as a test that hangs.
        const bool done = reports.size() >= 10 || std::chrono::steady_clock::now() > deadline;
        if (!done) return true;
        // A window that isn't found gives 0 and leaves the shot as it was, which counts as not
        // painted, so the step is tried again until the deadline.
        xid = find_shown(x->connection(), DefaultRootWindow(x->connection()), "VornDesktop");
        if (xid) shot = x->screenshot(xid);
        // WebKit paints in its own time after the page has run its script: on
        // a loaded machine the first frame can still be blank.
        const bool painted = shot.width == 500 && (shot.at(250, 400) & 0xFFFFFF) == 0x2B6CB0u;
        if (!painted && std::chrono::steady_clock::now() < deadline) return true;
        // This only posts the request, so the loop turns a little longer; returning false removes
        // the timer and keeps the step from running again.
        shell.exit(3);
        return false;
    }};
    // The timer holds the plain address of `tick`, which works because this local lives on until
    // after `run` has returned.
    g_timeout_add(50, +[](gpointer t) -> gboolean { return static_cast<Tick*>(t)->step() ? G_SOURCE_CONTINUE : G_SOURCE_REMOVE; },
                  &tick);
    EXPECT_EQ(shell.run(handlers), 3);
    // Destroying a thread that is still joinable ends the program, so each worker is joined before
    // `workers` goes out of scope.
    for (auto& w : workers) w.join();

    EXPECT_EQ(reports["globals"], R"("vornBridge")");
    EXPECT_EQ(reports["members"], R"("invoke,listen")");
    // The page reports the echoed object as text, so it arrives as a JSON string with its inner
    // quotes escaped.
    EXPECT_EQ(reports["echo"], R"("{\"echoed\":\"héllo\",\"deep\":[[1]]}")");
    EXPECT_EQ(reports["refused"], R"("no, thanks")");
    EXPECT_EQ(reports["unknown"], R"("command no_such_command not found")");
    EXPECT_EQ(reports["live"], R"("{\"n\":1}")");
    EXPECT_EQ(reports["held"], R"("kept for the first listener")");
    EXPECT_EQ(reports["csp"], R"("script-src-elem")") << "the inline script was refused";
    EXPECT_FALSE(reports.contains("inline"));
    EXPECT_EQ(reports["opened"], "true") << "no new window";
    EXPECT_EQ(reports["still-here"], R"("vorn://app/index.html")");

    ASSERT_NE(xid, 0u);
    EXPECT_EQ(x->text_property(xid, "_NET_WM_NAME"), "Vorn Desktop 0.6.27");
    XWindowAttributes attrs{};
    XGetWindowAttributes(x->connection(), xid, &attrs);
    EXPECT_EQ(attrs.width, 500);
    EXPECT_EQ(attrs.height, 580);
    XSizeHints hints{};
    long supplied = 0;
    XGetWMNormalHints(x->connection(), xid, &hints, &supplied);
    // The minimum sizes mean something only if this flag is set; they come from the geometry hints
    // given in `open_window`.
    EXPECT_TRUE(hints.flags & PMinSize);
    EXPECT_EQ(hints.min_width, 420);
    EXPECT_EQ(hints.min_height, 400);

    // The page's own background: the window shows the page, not a blank view.
    ASSERT_EQ(shot.width, 500);
    save_ppm(shot, "gtk_shell_test.ppm");
    // The mask drops the high byte, so only the 24 colour bits are compared.
    EXPECT_EQ(shot.at(250, 400) & 0xFFFFFF, 0x2B6CB0u);
}

}  // namespace
