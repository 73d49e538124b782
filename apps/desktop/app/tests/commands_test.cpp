/*
 * Calls the launcher's commands by name with JSON arguments and compares the answers: JSON text on
 * success, a plain message on rejection. invoke turns the answer callback into a blocking wait, so
 * one helper serves commands that answer at once and those that answer from the pool. Tests
 * replace functions in l.services to choose an outcome or count calls; where they don't, the
 * fixture's own setup answers. Effects on windows show only after run_posted.
 */
#include "fixture.hpp"

#include "vd_launcher/commands.hpp"

#include <vd_base/json_reader.hpp>
#include <vd_testsupport/eventually.hpp>

#include <gtest/gtest.h>

#include <future>
#include <thread>

namespace {

using namespace launcher_test;
using vd_launcher::shell::Answer;

// Invokes one command as the shell would and waits for its answer.
Answer invoke(VornDesktop::App& app, std::string command, std::string_view args) {
    auto parsed = vd_base::json::parse(args);
    EXPECT_TRUE(parsed.has_value()) << args;
    // Shared between this frame and the callback, so an answer that comes after the wait has given
    // up still finds a live promise.
    auto promise = std::make_shared<std::promise<Answer>>();
    auto answer = promise->get_future();
    vd_launcher::shell::Call call{std::move(command), *parsed, [promise](Answer a) { promise->set_value(std::move(a)); }};
    // The handler returns false for a command it doesn't know and gives no answer. The brackets
    // set the helper's own texts apart from those of the commands.
    if (!VornDesktop::invoke_handler(app, call)) return std::unexpected(std::string{"(not handled)"});
    // The limit turns a lost answer into a failed test instead of a hang. Posted work doesn't run
    // during the wait, so a command that needed a turn of the loop to answer would end here.
    if (answer.wait_for(std::chrono::seconds{10}) != std::future_status::ready) return std::unexpected(std::string{"(no answer)"});
    return answer.get();
}

TEST(Commands, ArgumentErrorsRejectBeforeTheBodyRuns) {
    struct Case {
        const char* command;
        const char* args;
        const char* text;
    };
    // Null counts as missing for a required argument such as ip, while an optional one such as
    // name may be null. Ports are checked at both ends of the range: 70000 is above 65535 and -1
    // is below 0.
    const Case cases[] = {
        {"list_computers", R"({"connection":"lan"})",
         "invalid arguments for command list_computers: argument connection must be \"cloud\" or \"tailscale\""},
        {"list_computers", R"({})", "invalid arguments for command list_computers: missing required argument connection"},
        {"connect", R"({"name":"a"})", "invalid arguments for command connect: missing required argument address"},
        {"connect", R"({"address":7400})", "invalid arguments for command connect: argument address must be a string"},
        {"connect", R"({"name":5,"address":"a"})",
         "invalid arguments for command connect: argument name must be a string or null"},
        {"wake_computer", R"({"ip":null})", "invalid arguments for command wake_computer: missing required argument ip"},
        {"tailscale_address", R"({"host":"a","port":70000})",
         "invalid arguments for command tailscale_address: argument port must be a number from 0 to 65535 or null"},
        {"tailscale_address", R"({"host":"a","port":-1})",
         "invalid arguments for command tailscale_address: argument port must be a number from 0 to 65535 or null"},
        {"set_setting", R"({"key":"files"})", "invalid arguments for command set_setting: missing required argument value"},
        {"cloud_account", R"({})", "invalid arguments for command cloud_account: missing required argument request"},
    };
    Launcher l;
    // Each service below adds one when called, so 0 at the end shows that every case was turned
    // away before it reached them.
    int bodies = 0;
    l.services.list_computers = [&](bool) { return ++bodies, std::string{"{}"}; };
    l.services.wake = [&](const std::string&) { return ++bodies, std::expected<std::string, std::string>{"x"}; };
    l.services.connect_target = [&](const std::string& a) { return ++bodies, std::expected<std::string, std::string>{a}; };
    l.services.cloud_account = [&](VornDesktop::App&, const vd_base::json::Value&) {
        return ++bodies, std::expected<std::string, std::string>{"{}"};
    };
    auto& app = l.app();
    for (const auto& c : cases) {
        auto a = invoke(app, c.command, c.args);
        ASSERT_FALSE(a.has_value()) << c.command << " " << c.args;
        EXPECT_EQ(a.error(), c.text);
    }
    EXPECT_EQ(bodies, 0);
    // No rejected command left work for the main loop either, such as a window to open.
    EXPECT_EQ(l.shell.run_posted(), 0);
    EXPECT_EQ(invoke(app, "delete_everything", "{}").error(), "(not handled)");
}

TEST(Commands, ConnectNamesTheSessionByTheCheckedAddressUnlessNamed) {
    struct Case {
        const char* args;
        const char* name;
    };
    for (auto c : {Case{R"({"name":null,"address":" 100.64.0.7 "})", "100.64.0.7:7400"},
                   Case{R"({"name":"","address":"100.64.0.7"})", "100.64.0.7:7400"},
                   Case{R"({"address":"100.64.0.7"})", "100.64.0.7:7400"},
                   Case{R"({"name":"studio","address":"100.64.0.7:7401"})", "studio"}}) {
        Launcher l;
        auto a = invoke(l.app(), "connect", c.args);
        ASSERT_TRUE(a.has_value()) << a.error();
        // The answer says only that the address was accepted; it arrives before the window exists.
        EXPECT_EQ(*a, "null");
        EXPECT_TRUE(l.opened.empty()) << "the window opens in a later turn of the loop";
        l.shell.run_posted();
        ASSERT_EQ(l.opened.size(), 1u);
        EXPECT_EQ(l.opened[0].name, c.name);
    }
    Launcher l;
    auto refused = invoke(l.app(), "connect", R"({"address":"vdcloud:dev1"})");
    EXPECT_EQ(refused.error(), "Vorn Cloud is off or signed out on this computer");
    // Turns the loop once more, so a window posted in spite of the refusal would show up.
    l.shell.run_posted();
    EXPECT_TRUE(l.opened.empty());
}

TEST(Commands, PoolCommandsAnswerFromTheirTaskAndLog) {
    Launcher l;
    // A pool thread writes body and this thread reads it. No lock is needed, because the read
    // comes after the future has delivered the answer.
    std::thread::id main = std::this_thread::get_id(), body;
    l.services.wake = [&](const std::string& ip) -> std::expected<std::string, std::string> {
        body = std::this_thread::get_id();
        if (ip == "100.64.0.9") return std::unexpected(std::string{"Unknown computer."});
        return "Wake-up sent to studio.";
    };
    auto& app = l.app();
    EXPECT_EQ(*invoke(app, "wake_computer", R"({"ip":"100.64.0.7"})"), "\"Wake-up sent to studio.\"");
    EXPECT_NE(body, main);
    EXPECT_EQ(invoke(app, "wake_computer", R"({"ip":"100.64.0.9"})").error(), "Unknown computer.");
    // Success and failure are logged with the same "wake: " prefix, whichever way the command
    // answers.
    EXPECT_TRUE(l.logged("wake: Wake-up sent to studio.\n"));
    EXPECT_TRUE(l.logged("wake: Unknown computer.\n"));
}

TEST(Commands, CheckUpdatesNeverRejects) {
    using R = std::expected<std::optional<std::string>, std::string>;
    // The answer has one of two shapes: "available" with the new version, or "status" with a
    // sentence. Being up to date, a failed check, an exception and an absent check function all
    // become a status, so the caller needs no error path.
    struct Case {
        std::function<R()> check;
        const char* answer;
    };
    const Case cases[] = {
        {[] { return R{std::string{"0.7.0"}}; }, R"({"available":"0.7.0"})"},
        {[] { return R{std::nullopt}; }, R"({"status":"Vorn Desktop 0.6.27 is up to date."})"},
        {[] { return R{std::unexpected(std::string{"Couldn't reach the update server."})}; },
         R"({"status":"Couldn't reach the update server."})"},
        {[]() -> R { throw std::runtime_error("boom"); }, R"({"status":"the task failed: boom"})"},
        {nullptr, R"({"status":"Updates are not available in this build."})"},
    };
    for (const auto& c : cases) {
        Launcher l;
        l.services.check_updates = c.check;
        auto a = invoke(l.app(), "check_updates", "{}");
        ASSERT_TRUE(a.has_value()) << a.error();
        EXPECT_EQ(*a, c.answer);
    }
}

TEST(Commands, FeaturesNotInThisBuildAnswerPlainly) {
    // No service is replaced here, so these are the answers of the fixture's defaults.
    Launcher l;
    auto& app = l.app();
    // The list command still succeeds and carries its error inside the JSON beside an empty list,
    // whereas the commands below reject.
    EXPECT_EQ(*invoke(app, "list_computers", R"({"connection":"tailscale"})"),
              R"({"computers":[],"error":"The Tailscale list is not available in this build."})");
    EXPECT_EQ(invoke(app, "wake_computer", R"({"ip":"1.2.3.4"})").error(), "Waking computers is not available in this build.");
    EXPECT_EQ(invoke(app, "cloud_account", R"({"request":{"action":"status"}})").error(),
              "Vorn Cloud is not available in this build.");
    EXPECT_EQ(invoke(app, "install_update", "{}").error(), "Updates are not available in this build.");
    // Joining host and port needs no Tailscale list, so this one works without it.
    EXPECT_EQ(*invoke(app, "tailscale_address", R"({"host":"100.64.0.7","port":7401})"), "\"100.64.0.7:7401\"");
}

TEST(Commands, MainThreadCommandsAnswerAtOnce) {
    Launcher l;
    auto& app = l.app();
    EXPECT_EQ(*invoke(app, "request_permission", R"({"kind":"microphone"})"), "null");
    EXPECT_EQ(*invoke(app, "show_log", "{}"), "null");
    EXPECT_EQ(*invoke(app, "open_cloud_setup", "{}"), "null");
    EXPECT_EQ(l.explorer, (std::vector<std::string>{vd_viewer::log_path().string(), "https://cloud.vorn.io/setup"}));
    EXPECT_FALSE(std::filesystem::exists(vd_viewer::log_path().parent_path() / "none")) << "the log need not exist";

    // A pending page is handed out once: the first take returns and clears it, the second answers
    // null.
    app.pending.set("settings");
    EXPECT_EQ(*invoke(app, "take_pending_page", "{}"), "\"settings\"");
    EXPECT_EQ(*invoke(app, "take_pending_page", "{}"), "null");

    EXPECT_EQ(*invoke(app, "finish_onboarding", "{}"), "null");
    EXPECT_TRUE(app.settings->setting_bool("onboarded", false));
    EXPECT_EQ(*invoke(app, "set_setting", R"({"key":"clipboard","value":false})"), "null");
    // The string "false" is not a boolean, so set_setting refuses it, and the quotes in the
    // message show why.
    EXPECT_EQ(invoke(app, "set_setting", R"({"key":"micEnabled","value":"false"})").error(),
              R"(unknown setting micEnabled = "false")");
}

TEST(Commands, TheFolderChooserAnswersWhenTheUserHasChosen) {
    Launcher l;
    auto& app = l.app();
    std::optional<Answer> got;
    // Built by hand because invoke would block this thread, which has to play the user's choice
    // before there can be an answer.
    vd_launcher::shell::Call call{"choose_files_dir", vd_base::json::Value{vd_base::json::Object{}},
                                  [&](Answer a) { got = std::move(a); }};
    ASSERT_TRUE(VornDesktop::invoke_handler(app, call));
    EXPECT_FALSE(got) << "nothing waits for the user";
    ASSERT_TRUE(l.shell.chooser);
    // Runs the callback the command left with the shell, as if the user had picked this folder;
    // the answer is sent from inside it.
    l.shell.chooser(std::string{"/home/me/Fetched"});
    ASSERT_TRUE(got);
    // The first star opens the optional, the second the answer itself.
    EXPECT_EQ(**got, "null");
    EXPECT_EQ(app.settings->setting_str("filesDir"), "/home/me/Fetched");
}

TEST(Commands, HostileArgumentsAreRejectedAndChangeNothing) {
    Launcher l;
    auto& app = l.app();
    // 1 << 20 is 1,048,576 characters. The refused key comes back in the error text, so only the
    // start is compared.
    const std::string huge(1 << 20, 'k');
    auto a = invoke(app, "set_setting", R"({"key":")" + huge + R"(","value":true})");
    ASSERT_FALSE(a.has_value());
    EXPECT_TRUE(a.error().starts_with("unknown setting kkk"));
    // A save would have created the file, so its absence shows that the key was refused before
    // anything was stored.
    EXPECT_FALSE(std::filesystem::exists(app.settings->file()));
    // A hundred nested arrays get through the parser and are written back into the error text. The
    // key "files" is known, but an array is no boolean, so the value is refused.
    std::string deep = R"({"key":"files","value":)" + std::string(100, '[') + std::string(100, ']') + "}";
    EXPECT_TRUE(invoke(app, "set_setting", deep).error().starts_with("unknown setting files = [[[["));
    EXPECT_FALSE(std::filesystem::exists(app.settings->file()));
}

}  // namespace
