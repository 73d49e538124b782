// The program from start to end as a user meets it: started with VD_CONNECT
// pointing at the stand-in host, it opens the host's session window (and the
// launcher window unless VD_NO_LIST is set), and it ends with code 0 once its
// last window has closed. And the cloud account from the page: signed in
// with password and code against the fake cloud service, its computers listed and woken, one of
// them reached through the broker and the fake agent while another session
// runs directly, and the sign-out closing both session windows.

#include <gtest/gtest.h>

#include "env.hpp"
#include "fake_cloud.hpp"
#include "stand_in_host.hpp"
#include "launcher_on_x.hpp"

#include <vd_cloud/store.hpp>
#include <vd_testsupport/net.hpp>

#include <vd_testsupport/eventually.hpp>
#include <vd_testsupport/process.hpp>
#include <vd_testsupport/temp_dir.hpp>


#include <fmt/format.h>
#include <nlohmann/json.hpp>
#include <sys/socket.h>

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

// A file that can't be opened gives an empty string, not an error. The tests can therefore poll
// the log before the program has created it and simply find nothing yet.
std::string read(const std::filesystem::path& p) {
    std::ifstream in{p};
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// What the window manager's close button sends.
void close_window(Display* dpy, ::Window w) {
    // Zeroing the event leaves the unused data words at 0. Format 32 makes Xlib read the payload
    // as longs, so the atom and the time go into data.l.
    XEvent e{};
    e.xclient.type = ClientMessage;
    e.xclient.window = w;
    e.xclient.message_type = XInternAtom(dpy, "WM_PROTOCOLS", False);
    e.xclient.format = 32;
    e.xclient.data.l[0] = static_cast<long>(XInternAtom(dpy, "WM_DELETE_WINDOW", False));
    e.xclient.data.l[1] = CurrentTime;
    // With an empty event mask the X server delivers the event to the client that created the
    // window, whatever events that client has selected.
    XSendEvent(dpy, w, False, NoEventMask, &e);
    // Xlib only queues the request. Callers go on to wait for the process, which never touches
    // this connection, so without the flush the message could stay in the queue.
    XFlush(dpy);
}

// One run of the desktop program on a test X server, with its settings and logs in a temporary
// directory of its own. The tests look at it from outside: by window class through find() and
// gone(), by its log file, and by its exit status.
struct Program {
    // The map is taken by value because the constructor adds to it. The entries set here win over
    // a caller's entry of the same name, so a test can't redirect the display or the data
    // directories.
    explicit Program(vd_test::XServer& x, std::map<std::string, std::string> env) : x(x) {
        env["DISPLAY"] = x.display();
        env["LOCALAPPDATA"] = (dir.path() / "local").string();
        env["APPDATA"] = (dir.path() / "app").string();
        env["XDG_CONFIG_HOME"] = (dir.path() / "config").string();
        env["VD_OPEN_PROGRAM"] = "true";
        // The start-up update check stays on loopback: nothing listens there.
        env["VD_UPDATE_TEST_ORIGIN"] = "https://127.0.0.1:1";
        // Started in the body, not in the initialiser list, because the environment must be
        // complete first. This is why process is an optional.
        process.emplace(vd_testsupport::Process::start({VD_DESKTOP}, env));
    }
    // Reads the whole file again on each call, so a polling test sees lines written since the last
    // look. The path has to match LOCALAPPDATA as set in the constructor.
    std::string log() const { return read(dir.path() / "local" / "Vorn Desktop" / "Logs" / "VornDesktop.log"); }
    ::Window find(const char* wm_class) {
        ::Window w = 0;
        // The result of the wait is dropped because w already holds it: 0 after 20 seconds without
        // such a window, otherwise the window. Callers must check for 0 before they use it.
        eventually([&] { return (w = find_shown(x.connection(), DefaultRootWindow(x.connection()), wm_class)) != 0; },
                   20s);
        return w;
    }
    // Also true at once if no such window was ever shown, so it proves a closing only after the
    // test has seen the window or the session running.
    bool gone(const char* wm_class) {
        return eventually([&] { return find_shown(x.connection(), DefaultRootWindow(x.connection()), wm_class) == 0; },
                          20s);
    }
    // The exit status once the program has ended by itself.
    std::optional<int> ended(std::chrono::milliseconds limit) {
        // An empty result means the program was still running at the limit. Otherwise the value is
        // a raw wait status, to be taken apart with WIFEXITED and WEXITSTATUS; it is not the exit
        // code itself.
        if (!eventually([&] { return !process->running(); }, limit)) return std::nullopt;
        return process->stop();
    }

    // Only a reference: the X server must outlive this object, so the tests create it first.
    vd_test::XServer& x;
    // Declared before process, so the directory exists when the program starts and is removed only
    // after the process object has been destroyed.
    vd_testsupport::TempDir dir{"vd-launcher-e2e"};
    std::optional<vd_testsupport::Process> process;
};

TEST(LauncherE2e, without_the_list_VD_CONNECT_opens_its_session_and_closing_it_ends_the_program) {
    auto x = vd_test::XServer::start(true);
    vd_e2e::StandInHost host;
    Program program{*x, {{"VD_NO_LIST", ""}, {"VD_CONNECT", host.address()}}};
    const ::Window session = program.find("VornDesktopSession");
    ASSERT_NE(session, 0u) << program.log() << program.process->output();
    // A single look is enough here, since the session window has already appeared by this point.
    EXPECT_EQ(find_shown(x->connection(), DefaultRootWindow(x->connection()), "VornDesktop"), 0u);
    // Waiting for the connection before closing makes the test close a session that is really
    // running, not one still being set up.
    EXPECT_TRUE(eventually([&] { return program.log().find("connected to") != std::string::npos; }, 20s)) << program.log();

    close_window(x->connection(), session);
    auto status = program.ended(20s);
    ASSERT_TRUE(status) << program.log();
    // WEXITSTATUS means something only after a normal exit. A program killed by a signal fails
    // here and isn't mistaken for one that returned 0.
    ASSERT_TRUE(WIFEXITED(*status)) << *status;
    EXPECT_EQ(WEXITSTATUS(*status), 0);
    const auto log = program.log();
    EXPECT_NE(log.find("Vorn Desktop 0.6.27 started\n"), std::string::npos) << log;
    EXPECT_NE(log.find("connecting to " + host.address() + " at " + host.address() + "\n"), std::string::npos);
    EXPECT_NE(log.find("last window closed: quitting\n"), std::string::npos) << log;
    EXPECT_EQ(log.find("quitting: ended"), std::string::npos);
}

// The counterpart of the test above: without VD_NO_LIST both windows open, and closing the first
// must not end the program. Only closing the second one does.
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
    // The lambda assigns the outer shot, so the last picture taken is still there afterwards. The
    // wait needs at least nine distinct pixel values, which an evenly filled view can't reach.
    EXPECT_TRUE(eventually([&] {
        shot = x->screenshot(launcher);
        std::set<std::uint32_t> colours(shot.pixels.begin(), shot.pixels.end());
        return colours.size() > 8;
    }, 60s)) << "a loaded machine can take long over WebKit's first paint";
    // EXPECT doesn't leave the test, so the picture is also saved when the page never painted,
    // which is when it helps most.
    save_ppm(shot, "launcher_e2e.ppm");

    close_window(x->connection(), launcher);
    // The window must be gone before the next checks. Otherwise they could pass merely because the
    // program hadn't handled the close message yet.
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

// Drives the page's commands as the account dialog, the list and its rows
// would, and prints each answer as "vd-e2e STEP JSON". It signs out once the
// account lists a computer named "Gate", which the test adds when it has
// seen both sessions connect.
constexpr const char* cloud_driver = R"js(
(() => {
  const say = (step, value) => console.log(`vd-e2e ${step} ${JSON.stringify(value)}`);
  const call = (command, args) =>
    window.vornBridge.invoke(command, args).then((ok) => ({ ok }), (error) => ({ error: String(error) }));
  const wait = (ms) => new Promise((resolve) => setTimeout(resolve, ms));
  (async () => {
    say('signIn', await call('cloud_account', { request: { action: 'signIn', email: 'me@example.com', name: 'Laptop', password: 'pw' } }));
    say('verify', await call('cloud_account', { request: { action: 'verify', name: 'Laptop', code: ' 123456 ' } }));
    say('list', await call('list_computers', { connection: 'cloud' }));
    say('wake', await call('wake_computer', { ip: 'vdcloud:dev-2' }));
    say('connect-cloud', await call('connect', { name: 'Studio', address: 'vdcloud:dev-1' }));
    say('connect-direct', await call('connect', { name: 'Den', address: '%DIRECT%' }));
    for (;;) {
      const list = await call('list_computers', { connection: 'cloud' });
      if (list.ok && list.ok.computers.some((c) => c.name === 'Gate')) break;
      await wait(200);
    }
    say('signOut', await call('cloud_account', { request: { action: 'signOut' } }));
    say('list-after', await call('list_computers', { connection: 'cloud' }));
    say('connect-after', await call('connect', { name: 'Studio', address: 'vdcloud:dev-1' }));
    say('done', null);
  })().catch((e) => say('failed', String(e)));
})();
)js";

// The driver's answer for `name`; a discarded value when it did not come in time.
nlohmann::json step(vd_testsupport::Process& program, const std::string& name) {
    // The blank at the end keeps names apart that begin alike: "vd-e2e list " doesn't match the
    // line "vd-e2e list-after ...".
    const std::string marker = "vd-e2e " + name + " ";
    if (!program.wait_for_output(marker, 60s)) return nlohmann::json::value_t::discarded;
    auto out = program.output();
    // Output is kept from the start, so a step that was printed long ago is still found. The first
    // match counts, which is why the driver uses each step name once.
    out = out.substr(out.find(marker) + marker.size());
    // The answer runs to the end of its line. The last argument turns exceptions off, so text that
    // isn't valid JSON also comes back as a discarded value.
    return nlohmann::json::parse(out.substr(0, out.find('\n')), nullptr, false);
}

// Tells whether the host has recorded a signal of this type within 20 seconds. The contains() test
// must come first, because reading a missing key of a const JSON object is undefined.
bool said(const vd_e2e::StandInHost& host, std::string_view type) {
    return !host
                .wait_for_record([&](const nlohmann::json& r) { return r.contains("signal") && r["signal"]["type"] == type; },
                                 20s)
                .is_null();
}

// The page's driver script and this test run side by side. The driver goes through its steps
// without waiting for the test, except at one point: it signs out only when the device list
// contains "Gate", and the test releases that list by writing the gate file. The test reads the
// answers with step().
TEST(LauncherE2e, a_cloud_account_from_the_page_lists_wakes_and_connects_and_signing_out_closes_every_session) {
    auto x = vd_test::XServer::start(true);
    vd_testsupport::TempDir dir{"vd-launcher-cloud-e2e"};
    // Used twice: the signing key is created here below, and the program gets the same directory
    // as VD_CLOUD_DIR. With another directory the program wouldn't have the key that the scripted
    // answers name.
    const auto cloud_dir = dir.path() / "cloud";
    const auto gate = dir.path() / "gate";
    // The temporary stream is closed at the end of the statement, so the certificate is completely
    // on disk before the program is pointed at it. The driver and the gate file are written the
    // same way.
    std::ofstream{dir.path() / "ca.pem"} << vd_cloud::test::test_ca().cert_pem();
    // This device's signing key, made before the program starts, so that the
    // service's answers can name it.
    std::string viewer_key;
    {
        vd_cloud::test::ScopedEnv env;
        env.set("VD_CLOUD_DIR", cloud_dir.string());
        viewer_key = vd_cloud::store::signing_key(vd_cloud::Role::Viewer).value().public_base64();
    }

    vd_e2e::StandInHost studio;
    vd_e2e::StandInHost den{{"--name", "Den"}};
    // The agent's key: seed 0, 1, ..., 31.
    const nlohmann::json studio_device = {{"id", "dev-1"}, {"name", "Studio"}, {"kind", "agent"},
                                          {"key", "A6EHv/POEL4dcN0Y50vAmWfk1jCbpQ1fHdyGZBJVMbg="}, {"online", true}};
    // Offline, and with wake data in the presence answer below, so its row must be asleep and
    // wakeable.
    const nlohmann::json attic = {{"id", "dev-2"}, {"name", "Attic"}, {"kind", "agent"}, {"key", studio_device["key"]},
                                  {"online", false}};
    // A viewer, not an agent. It is in the device list so that the test can show it is left out of
    // the computers: three devices are served, two rows are expected.
    const nlohmann::json laptop = {{"id", "v-1"}, {"name", "Laptop"}, {"kind", "viewer"}, {"key", viewer_key}};
    // The list for after the gate: the same three devices and a second copy of attic, which
    // becomes dev-3, "Gate".
    nlohmann::json gated = {studio_device, attic, laptop, attic};
    gated[3]["id"] = "dev-3";
    gated[3]["name"] = "Gate";
    const nlohmann::json login = {{"token", "tok-9"}, {"device", laptop},
                                  {"account", {{"id", "a-1"}, {"email", "me@example.com"}}}};
    const nlohmann::json presence = {
        {"dev-1", {{"login_window", false}}},
        {"dev-2", {{"wake", {{"lans", {{{"interface", "eth0"}, {"mac", "aa:bb:cc:dd:ee:ff"}, {"ip", "192.168.1.20"}, {"prefix", 24}}}}}}}}};
    // The body is stored as JSON text inside the rule, so it is encoded again when the whole
    // script is dumped. A plain string such as "Waking Attic." therefore travels with its quotes.
    const auto rule = [](std::string method, std::string path, const nlohmann::json& body) {
        return nlohmann::json{{"method", method}, {"path", path}, {"status", 200}, {"body", body.dump()}};
    };
    // Stands before the plain rule for the same path in the script and is tied to the gate file,
    // which doesn't exist until both sessions have connected.
    auto gated_devices = rule("GET", "/v1/devices", gated);
    gated_devices["when_exists"] = gate.string();
    // The password alone isn't enough: this answer carries a challenge, and the verify request
    // checked near the end must return the same "ch-1".
    auto code_wanted = rule("POST", "/v1/login", {{"challenge", "ch-1"}, {"verify", "email"}});
    code_wanted["status"] = 428;
    const nlohmann::json script = {code_wanted,
                                   rule("POST", "/v1/verify", login),
                                   gated_devices,
                                   rule("GET", "/v1/devices", {studio_device, attic, laptop}),
                                   rule("GET", "/v1/presence", presence),
                                   rule("POST", "/v1/wake/dev-2", "Waking Attic."),
                                   rule("GET", "/v1/ice", {{"servers", nlohmann::json::array()}, {"ttl", 600}}),
                                   rule("POST", "/v1/logout", nlohmann::json::object()),
                                   rule("GET", "/v1/oauth/providers", {{"providers", nlohmann::json::array()}, {"open_signup", false}})};
    // The broker's side of the cloud session. The seed belongs to the key in studio_device,
    // viewer_key is the one made above, and the relay action leads to the studio host's own
    // socket, so that host must already be running to have an address.
    const nlohmann::json plan = {{"session", "s-1"},
                                 {"seed_hex", "000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f"},
                                 {"viewer_key", viewer_key},
                                 {"device", studio_device},
                                 {"actions", {{{"peer", true}}, {{"relay", "ws://" + studio.address() + "/ws"}}}}};
    vd_cloud::test::FakeCloud cloud{script.dump(), 0, plan.dump()};

    std::string driver = cloud_driver;
    // 8 is the length of "%DIRECT%". The placeholder occurs once in the driver, so one replacement
    // is enough.
    driver.replace(driver.find("%DIRECT%"), 8, den.address());
    std::ofstream{dir.path() / "driver.js"} << driver;
    // Declared last and so destroyed first, before the cloud, the hosts and the directory it works
    // with.
    Program program{*x,
                    {{"VD_TEST_SCRIPT", (dir.path() / "driver.js").string()},
                     {"VD_CLOUD_DIR", cloud_dir.string()},
                     {"VD_CLOUD_TEST_SERVER", cloud.origin()},
                     {"VD_CLOUD_TEST_CA", (dir.path() / "ca.pem").string()}}};
    auto& process = *program.process;

    // Password, then the code the service asked for.
    const auto asked_for_code = step(process, "signIn");
    ASSERT_EQ(asked_for_code["ok"]["verify"], "email") << asked_for_code << process.output() << cloud.output();
    // No one is signed in yet: the email stays null until the code has been verified.
    EXPECT_TRUE(asked_for_code["ok"]["email"].is_null());
    const auto signed_in = step(process, "verify");
    ASSERT_EQ(signed_in["ok"]["email"], "me@example.com") << signed_in << cloud.output();
    EXPECT_EQ(signed_in["ok"]["name"], "Laptop");

    // The account's computers that run the agent, in the service's order.
    const auto list = step(process, "list");
    ASSERT_TRUE(list["ok"]["error"].is_null()) << list;
    const auto& rows = list["ok"]["computers"];
    // Must stop the test on a mismatch, because indexing a const JSON array past its end is
    // undefined.
    ASSERT_EQ(rows.size(), 2u) << list;
    EXPECT_EQ(rows[0]["name"], "Studio");
    EXPECT_EQ(rows[0]["address"], "vdcloud:dev-1");
    EXPECT_EQ(rows[0]["status"], "Ready · Vorn Cloud");
    EXPECT_EQ(rows[0]["runsHost"], true);
    EXPECT_EQ(rows[0]["canWake"], false);
    EXPECT_EQ(rows[1]["name"], "Attic");
    EXPECT_EQ(rows[1]["status"], "Offline · Vorn Cloud");
    EXPECT_EQ(rows[1]["asleep"], true);
    EXPECT_EQ(rows[1]["canWake"], true);

    // The extra parentheses are needed: the preprocessor doesn't treat braces as grouping and
    // would split the macro's arguments at the comma inside them.
    EXPECT_EQ(step(process, "wake"), (nlohmann::json{{"ok", "Waking Attic."}}));
    EXPECT_EQ(step(process, "connect-cloud"), (nlohmann::json{{"ok", nullptr}}));
    EXPECT_EQ(step(process, "connect-direct"), (nlohmann::json{{"ok", nullptr}}));

    // Both sessions run: the cloud one through the broker, signed both ways.
    const auto connected = [](const vd_e2e::StandInHost& host) {
        // Records without a state give "" here and are passed over. A null result means no record
        // matched in time.
        return !host.wait_for_record([](const nlohmann::json& r) { return r.value("state", "") == "connected"; }, 30s)
                    .is_null();
    };
    // Both asserts must come before the gate is written. Otherwise the driver could sign out
    // before there were two sessions to close.
    ASSERT_TRUE(connected(studio)) << program.log() << cloud.output() << studio.output();
    ASSERT_TRUE(connected(den)) << program.log() << den.output();
    EXPECT_TRUE(cloud.wait_for("ANSWER GOOD", 1s)) << cloud.output();
    // Creating the file releases the driver, which asks for the list again 200 ms after each
    // answer without "Gate".
    std::ofstream{gate} << "go";

    // Signing out closes every session window, the cloud one and the direct one alike.
    const auto signed_out = step(process, "signOut");
    // Tells an email that is present and null from one that is missing, which would also look
    // empty.
    ASSERT_TRUE(signed_out["ok"].contains("email")) << signed_out;
    EXPECT_TRUE(signed_out["ok"]["email"].is_null()) << signed_out;
    EXPECT_TRUE(program.gone("VornDesktopSession")) << program.log();
    // The windows going away doesn't show that the hosts were told, so each host's record is
    // checked for the goodbye as well.
    EXPECT_TRUE(said(studio, "bye")) << cloud.output();
    EXPECT_TRUE(said(den, "bye"));
    EXPECT_EQ(step(process, "list-after"), (nlohmann::json{{"ok", {{"computers", nlohmann::json::array()}, {"error", nullptr}}}}));
    // No cloud address is taken once nobody is signed in.
    const auto refused = step(process, "connect-after");
    // Had the connect succeeded there would be no error key, and the "" used in its place would
    // fail the prefix check.
    EXPECT_TRUE(refused.value("error", "").starts_with("vdcloud:dev-1 isn't on your tailnet.")) << refused;
    // This step's value is null, which parses to a valid JSON null. Only a driver that never got
    // here yields a discarded value.
    ASSERT_FALSE(step(process, "done").is_discarded());

    std::vector<std::string> asked;
    for (const auto& r : cloud.requests()) {
        if (r.path == "/v1/verify") {
            // The driver sent the code as " 123456 ", so this also shows that the blanks around it
            // are removed before it goes to the service.
            EXPECT_EQ(nlohmann::json::parse(r.body), (nlohmann::json{{"challenge", "ch-1"}, {"code", "123456"}}));
        }
        // Only these two paths are collected. The device list is polled, so its number of requests
        // varies from run to run.
        if (r.path == "/v1/wake/dev-2" || r.path == "/v1/logout")
            asked.push_back(r.method + " " + r.path + " " + r.header("Authorization").value_or(""));
    }
    // Comparing the whole vector checks three things: each request was made exactly once, the wake
    // came before the logout, and both carried the token from the verify answer.
    EXPECT_EQ(asked, (std::vector<std::string>{"POST /v1/wake/dev-2 Bearer tok-9", "POST /v1/logout Bearer tok-9"}));
    EXPECT_NE(program.log().find("wake: Waking Attic.\n"), std::string::npos) << program.log();

    // The launcher window stayed; closing it ends the program.
    close_window(x->connection(), program.find("VornDesktop"));
    auto status = program.ended(20s);
    ASSERT_TRUE(status) << program.log();
    EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << *status;
}

}  // namespace
