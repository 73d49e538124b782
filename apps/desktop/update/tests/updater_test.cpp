// The updater against a real HTTPS server on loopback (Python's http.server
// with a certificate of a CA made here) and a signing key made here: the
// check, the download and its refusals, and an install that really starts
// the test's installer from its sealed copy.

#include "vd_launcher/update/updater.hpp"

#include "fixture.hpp"

#include <vd_base/base64.hpp>
#include <vd_base/child.hpp>
#include <vd_crypto/sha256.hpp>
#include <vd_net_test/test_ca.hpp>
#include <vd_testsupport/eventually.hpp>
#include <vd_testsupport/net.hpp>
#include <vd_testsupport/process.hpp>

#include <gtest/gtest.h>

#include <fmt/format.h>
#include <sodium.h>
#include <sys/wait.h>

#include <atomic>
#include <fstream>
#include <thread>

namespace VornDesktop::updater {
namespace {

using namespace std::chrono_literals;

// The bytes are taken unchanged, since size, hash and signature are computed from them. A file
// that can't be opened gives an empty vector, not an error.
std::vector<std::uint8_t> read_file(const std::filesystem::path& p) {
    std::ifstream in{p, std::ios::binary};
    return {std::istreambuf_iterator<char>{in}, {}};
}

void write_file(const std::filesystem::path& p, std::string_view text) {
    std::ofstream out{p, std::ios::binary | std::ios::trunc};
    out << text;
}

// The defaults describe a release that is accepted: build 28 goes with version 0.6.28. Each test
// changes one member to see what that member alone does. Text in `more` is pasted in behind the
// last member of the feed, so it has to begin with a comma.
struct Release {
    std::string version = "0.6.28";
    std::int64_t build = 28;
    std::string url = {};   // the release's own address when empty
    std::string more = {};  // further members
};

// The update server and the release it serves.
class UpdateServer {
public:
    // The order matters: the certificate, key and routes.json must be on disk before the server
    // process gets their paths, and waiting for "listening" keeps the first request from arriving
    // too early. Failures throw, because a constructor has no result to check.
    UpdateServer() {
        ASSERT_GE_OK();
        auto [crt, key] = ca.issue({"localhost"}, {"127.0.0.1"}).write(dir.path(), "server");
        write_file(dir.path() / "ca.pem", ca.cert_pem());
        port = vd_testsupport::free_port(SOCK_STREAM);
        origin = fmt::format("https://127.0.0.1:{}", port);
        set_routes("{}");
        server.emplace(vd_testsupport::Process::start(
            {"/usr/bin/python3", VD_UPDATE_SERVER, std::to_string(port), crt.string(), key.string(),
             (dir.path() / "routes.json").string()}));
        if (!server->wait_for_output("listening", 20s)) throw std::runtime_error("no update server: " + server->output());
        crypto_sign_keypair(public_key.data(), secret_key.data());
    }

    // sodium_init returns 1 when the library is already set up, which happens from the second
    // fixture in one process on, so only a negative result counts as a failure.
    static void ASSERT_GE_OK() {
        if (sodium_init() < 0) throw std::runtime_error("libsodium");
    }

    // Routes change while the server is running. Writing a second file and renaming it over the
    // first within one directory swaps them in one step, so a reader sees the old table or the new
    // one, not half of one.
    void set_routes(const std::string& json) {
        write_file(dir.path() / "routes.next", json);
        std::filesystem::rename(dir.path() / "routes.next", dir.path() / "routes.json");
    }

    // Each call builds a fresh copy, so a test can alter its own. The 2 s head timeout is the one
    // quoted in the expected "no response within 2 s" messages, and system version 6.1.0 is what
    // makes a feed asking for at least 6.2 offer nothing.
    Settings settings() const {
        Settings s;
        s.origin = origin;
        s.public_key = public_key;
        s.agent.ca_pem = ca.cert_pem();
        s.agent.head_timeout = 2s;
        s.max_installer_size = 64 << 20;
        s.system_version = [] { return SystemVersion{6, 1, 0}; };
        s.start = real_starter();
        return s;
    }

    // A feed offering `installer`, signed with this server's key.
    std::string feed_for(const std::filesystem::path& installer, Release r = Release{}) {
        // Size, hash and signature all come from these bytes, so a feed made for one file while
        // another is served disagrees with the download. The signature covers the installer's
        // bytes and not the feed's other members, which is why tests can vary version, build and
        // url and still have a valid signature.
        auto bytes = read_file(installer);
        std::array<std::uint8_t, 64> sig{};
        crypto_sign_detached(sig.data(), nullptr, bytes.data(), bytes.size(), secret_key.data());
        // Filled in from r.version, so a release with an odd version such as "0.6" still has the
        // address that belongs to it and is refused for the version alone.
        if (r.url.empty()) r.url = expected_download_url(origin, r.version);
        return fmt::format(R"({{"version":"{}","build":{},"url":"{}","sha256":"{}","size":{},"signature":"{}"{}}})",
                           r.version, r.build, r.url, vd_crypto::sha256_hex(bytes), bytes.size(),
                           vd_base::base64::encode(sig), r.more);
    }

    // The feed at its path and the installer at the release's address, with
    // the installer's route given as JSON members.
    void serve(const std::string& feed, const std::filesystem::path& installer, const std::string& route = "") {
        // The text in `route` lands directly behind the "file" member, so it must be empty or
        // start with a comma, as in `, "cut": 1`. The installer's path is fixed to 0.6.28,
        // whatever version the feed names.
        write_file(dir.path() / "feed.json", feed);
        set_routes(fmt::format(R"({{"/updates/linux/viewer.json": {{"file": "{}"}},
                                  "/download/linux/0.6.28/VornDesktop-0.6.28-setup": {{"file": "{}"{}}}}})",
                               (dir.path() / "feed.json").string(), installer.string(), route));
    }

    std::string feed_url() const { return origin + "/updates/linux/viewer.json"; }
    std::string download_url() const { return expected_download_url(origin, "0.6.28"); }

    // Members are destroyed in reverse order, so the directory, declared first, outlives the
    // server process object that was given paths inside it.
    vd_testsupport::TempDir dir{"vd-update"};
    vd_net::testing::TestCa ca;
    std::uint16_t port = 0;
    std::string origin;
    // Optional because the process can't be started until the constructor body has written its
    // files and picked the port.
    std::optional<vd_testsupport::Process> server;
    PublicKey public_key{};
    std::array<std::uint8_t, 64> secret_key{};
};

// Runs an install off the test's thread while the test's thread plays the
// main thread.
std::expected<void, std::string> install_now(launcher_test::Launcher& l, Updater& u) {
    // `result` is written before `done` is set and read after the join, so the two threads don't
    // touch it at the same time.
    std::atomic<bool> done{false};
    std::expected<void, std::string> result;
    std::thread t{[&] {
        result = u.install(l.app());
        done = true;
    }};
    // Work that the install posts to the main thread runs here. A plain join would leave such work
    // waiting, and an install that depends on it would not end.
    while (!done) {
        l.shell.run_posted();
        std::this_thread::sleep_for(2ms);
    }
    t.join();
    // Picks up what was posted between the loop's last pass and the end of the install, so that
    // callers can look at the recorded exits straight away.
    l.shell.run_posted();
    return result;
}

class Update : public ::testing::Test {
protected:
    // LOCALAPPDATA goes into the launcher's own environment table, while the output path goes into
    // the real process environment, because the installer is a separate process that reads it with
    // getenv.
    void SetUp() override {
        launcher.env["LOCALAPPDATA"] = (launcher.dir.path() / "local").string();
        ::setenv("VD_TEST_INSTALLER_OUT", out().c_str(), 1);
    }
    std::filesystem::path out() const { return launcher.dir.path() / "installer.out"; }
    std::filesystem::path folder() const { return launcher.dir.path() / "local" / "io.vorn.desktop" / "ViewerUpdates"; }
    // Gives an empty string when no installer has written its file.
    std::string ran() const {
        std::ifstream in{out()};
        return {std::istreambuf_iterator<char>{in}, {}};
    }

    UpdateServer server;
    launcher_test::Launcher launcher;
};

TEST_F(Update, a_newer_release_is_offered_at_start_and_by_the_command_and_kept) {
    // Must come before setup, which sets off the check at start.
    server.serve(server.feed_for(VD_TEST_INSTALLER), VD_TEST_INSTALLER);
    Updater updater{server.settings()};
    plug_in(updater, launcher.services);
    setup(launcher.app());
    // The check runs on the launcher's pool, which joins it.
    ASSERT_TRUE(vd_testsupport::eventually([&] { return launcher.shell.count("update-available") == 1; }, 20s));
    // The payload is JSON text, so the quotes are part of the expected value.
    EXPECT_EQ(launcher.shell.events().back().payload, R"("0.6.28")");
    ASSERT_TRUE(updater.latest());
    EXPECT_EQ(updater.latest()->version, "0.6.28");

    auto offered = updater.check();
    ASSERT_TRUE(offered) << offered.error();
    // Two layers: the outer result says whether the check worked, the inner one whether there is a
    // release to offer.
    ASSERT_TRUE(*offered);

    // A failed check keeps the offer; an up-to-date one clears it.
    server.set_routes("{}");
    EXPECT_EQ(updater.check().error(), "bad update feed: HTTP 404 from " + server.feed_url());
    EXPECT_TRUE(updater.latest());
    // The version still reads 0.6.28, yet nothing is offered: the build number decides, and 27 is
    // not newer than the running 0.6.27.
    server.serve(server.feed_for(VD_TEST_INSTALLER, {.build = 27}), VD_TEST_INSTALLER);
    offered = updater.check();
    ASSERT_TRUE(offered);
    EXPECT_FALSE(*offered);
    EXPECT_FALSE(updater.latest());
}

TEST_F(Update, the_check_names_what_is_wrong_with_the_feed) {
    Updater updater{server.settings()};
    const auto big = server.dir.path() / "big.json";
    // One byte over the limit of 65536. The next file is 65534 spaces plus "{}", exactly 65536
    // bytes, so it passes the size check and fails later, for its missing "version".
    write_file(big, std::string(65537, ' '));
    write_file(server.dir.path() / "exact.json", std::string(65536 - 2, ' ') + "{}");
    const auto feed = server.feed_for(VD_TEST_INSTALLER);
    const auto url = server.feed_url();
    // `route` is the whole JSON object served for the feed's path. `answer` is only the beginning
    // of the expected error, since the text after "download failed: " for the redirect is left
    // open.
    struct Case {
        std::string route;
        std::string answer;
    };
    const Case cases[] = {
        {R"({"status": 204})", "bad update feed: HTTP 204 from " + url},
        {R"({"status": 304})", "bad update feed: HTTP 304 from " + url},
        {fmt::format(R"({{"file": "{}"}})", big.string()), "bad update feed: more than 65536 bytes from " + url},
        {R"({"forever": true})", "bad update feed: more than 65536 bytes from " + url},
        {fmt::format(R"({{"file": "{}"}})", (server.dir.path() / "exact.json").string()),
         "bad update feed: missing key \"version\""},
        {fmt::format(R"({{"status": 302, "location": "http://127.0.0.1:{}/updates/linux/viewer.json"}})", server.port),
         "download failed: "},
        {R"({"stall": true})", "download failed: no response within 2 s (" + url + ")"},
    };
    for (const auto& c : cases) {
        server.set_routes(R"({"/updates/linux/viewer.json": )" + c.route + "}");
        auto r = updater.check();
        ASSERT_FALSE(r) << c.route;
        EXPECT_TRUE(r.error().starts_with(c.answer)) << c.route << ": " << r.error();
    }
    // None of the failed checks above may leave an offer behind.
    EXPECT_FALSE(updater.latest());

    const std::string up_to_date = "Vorn Desktop 0.6.27 is up to date.";
    // The first two are valid releases that don't apply here, one by its build and one by its
    // minimum system, and count as up to date. The other three contradict themselves or the
    // expected address and are errors: build 29 does not belong to 0.6.28, "0.6" lacks a part, and
    // the last url differs in its host.
    const std::pair<Release, std::string> releases[] = {
        {{.build = 27}, up_to_date},
        {{.more = R"(,"minimumSystemVersion":"6.2")"}, up_to_date},
        {{.build = 29}, std::string{unexpected_release}},
        {{.version = "0.6"}, std::string{unexpected_release}},
        {{.url = "https://elsewhere.example/download/linux/0.6.28/VornDesktop-0.6.28-setup"},
         std::string{unexpected_release}},
    };
    plug_in(updater, launcher.services);
    for (const auto& [release, answer] : releases) {
        server.serve(server.feed_for(VD_TEST_INSTALLER, release), VD_TEST_INSTALLER);
        auto got = launcher.services.check_updates();
        // Folds three outcomes into one string to compare. An unwanted offer becomes "available
        // 0.6.28", which matches no row, so it fails the test instead of passing as up to date.
        EXPECT_EQ(got ? (*got ? "available " + **got : up_to_date) : got.error(), answer) << release.version;
    }
}

TEST_F(Update, an_install_runs_the_verified_installer_with_its_arguments_and_the_program_ends) {
    server.serve(server.feed_for(VD_TEST_INSTALLER), VD_TEST_INSTALLER);
    auto settings = server.settings();
    pid_t child = -1;
    // The saved file is replaced after its checks, just before the start:
    // what runs is still the verified copy.
    settings.start = [&](int program, const std::vector<std::string>& argv) -> std::expected<void, std::string> {
        // argv[0] is the path of the saved file, while `program` is a descriptor of the copy that
        // gets run. Were the path run instead, the last line of the output would not be "genuine".
        std::filesystem::copy_file(VD_TEST_TAMPERED, argv.at(0), std::filesystem::copy_options::overwrite_existing);
        auto pid = vd_base::spawn_child_from_fd(program, argv);
        if (!pid) return std::unexpected(std::strerror(pid.error()));
        // Kept so that the test can wait for the installer to finish before it reads what it
        // wrote.
        child = *pid;
        return {};
    };
    Updater updater{settings};
    plug_in(updater, launcher.services);
    // setup is not called in this test, so no check has run yet and there is no release to
    // install.
    EXPECT_EQ(install_now(launcher, updater).error(), "Check for updates first.");

    std::filesystem::create_directories(folder());
    // Of these three, only the older installer is to be cleared away. The name ending in "-SETUP"
    // shows that the match is case-sensitive, and notes.txt that other files are left alone.
    write_file(folder() / "VornDesktop-0.6.20-setup", "old");
    write_file(folder() / "VornDesktop-0.6.20-SETUP", "kept");
    write_file(folder() / "notes.txt", "kept");
    ASSERT_TRUE(updater.check());
    auto done = install_now(launcher, updater);
    ASSERT_TRUE(done) << done.error();
    ASSERT_NE(child, -1);
    const int status = vd_base::wait_child(child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    const auto saved = folder() / "VornDesktop-0.6.28-setup";
    // The lines are argv[0], the three arguments, the descriptors and the mark. "fds: 0 1 2" shows
    // that nothing beyond the standard three reached the installer, not even the descriptor it was
    // started from.
    EXPECT_EQ(ran(), saved.string() + "\n/P\n/UPDATE\n/R\nfds: 0 1 2\ngenuine\n");
    EXPECT_EQ(launcher.shell.exits, std::vector<int>{0});
    EXPECT_FALSE(std::filesystem::exists(folder() / "VornDesktop-0.6.20-setup"));
    EXPECT_TRUE(std::filesystem::exists(folder() / "VornDesktop-0.6.20-SETUP"));
    EXPECT_TRUE(std::filesystem::exists(folder() / "notes.txt"));
}

TEST_F(Update, an_install_refuses_what_does_not_check_out_and_the_program_stays) {
    auto settings = server.settings();
    // The start function holds this by reference, so the loop can change it per case although the
    // Updater was built before.
    std::string start_error;
    settings.start = [&](int program, const std::vector<std::string>& argv) -> std::expected<void, std::string> {
        if (!start_error.empty()) return std::unexpected(start_error);
        return real_starter()(program, argv);
    };
    Updater updater{settings};
    const auto url = server.download_url();
    const auto size = read_file(VD_TEST_INSTALLER).size();
    const auto not_elf = server.dir.path() / "not-elf";
    // "MZ" opens a Windows program, where a Linux one has the ELF mark.
    write_file(not_elf, "MZ this is not for here");
    struct Case {
        std::string what;
        std::string feed;
        std::string route;  // members of the installer's route
        std::string answer;
    };
    // A download that is too long is reported as "over" the feed's size, without a total, because
    // it may have no end, as in "sends forever". One that stops short has an exact count, size -
    // 1.
    const std::vector<Case> cases{
        {"one byte over", server.feed_for(VD_TEST_INSTALLER), R"(, "extra": 1)",
         fmt::format("update rejected: size over {}, feed says {}", size, size)},
        {"one byte under", server.feed_for(VD_TEST_INSTALLER), R"(, "cut": 1)",
         fmt::format("update rejected: size {}, feed says {}", size - 1, size)},
        {"sends forever", server.feed_for(VD_TEST_INSTALLER), R"(, "forever": true)",
         fmt::format("update rejected: size over {}, feed says {}", size, size)},
        {"bad hash", server.feed_for(VD_TEST_TAMPERED), "", "update rejected: SHA-256 mismatch"},
        {"not found", server.feed_for(VD_TEST_INSTALLER), R"(, "status": 404)", "download failed: HTTP 404 from " + url},
        {"redirect to http", server.feed_for(VD_TEST_INSTALLER),
         fmt::format(R"(, "status": 302, "location": "http://127.0.0.1:{}/x")", server.port), "download failed: "},
        {"size over the ceiling", server.feed_for(VD_TEST_INSTALLER), "", ""},
        {"not this platform's", server.feed_for(not_elf), "", "update rejected: not a Linux installer"},
        {"failed start", server.feed_for(VD_TEST_INSTALLER), "", "Couldn't start the installer: Permission denied"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto feed = c.feed;
        // For this case the feed and the served file agree, so size, hash and signature all match
        // and only the check of the file's format can refuse it.
        auto installer = c.what == "not this platform's" ? not_elf : std::filesystem::path{VD_TEST_INSTALLER};
        // The feed of the tampered program, the genuine one served: both
        // are built from one source with marks of one length.
        if (c.what == "bad hash") {
            // With different lengths the size check would answer first and the hash would not be
            // reached.
            ASSERT_EQ(read_file(VD_TEST_TAMPERED).size(), size);
        }
        // Needs an Updater of its own, with a limit one byte below the installer's size. The check
        // still offers the release; the limit is applied at install. The full message is compared
        // here, so the table's answer stays empty.
        if (c.what == "size over the ceiling") {
            auto s = settings;
            s.max_installer_size = size - 1;
            Updater small{s};
            server.serve(feed, installer);
            ASSERT_TRUE(small.check());
            EXPECT_EQ(install_now(launcher, small).error(),
                      fmt::format("update rejected: feed says {} bytes, over the limit of {}", size, size - 1));
            continue;
        }
        start_error = c.what == "failed start" ? "Permission denied" : "";
        server.serve(feed, installer, c.route);
        ASSERT_TRUE(updater.check());
        auto r = install_now(launcher, updater);
        ASSERT_FALSE(r);
        EXPECT_TRUE(r.error().starts_with(c.answer)) << r.error();
    }
    // Holds over all the cases together: no exit was asked for and no installer left its output.
    EXPECT_TRUE(launcher.shell.exits.empty());
    EXPECT_FALSE(std::filesystem::exists(out()));
}

TEST_F(Update, a_small_order_key_and_its_forgery_are_refused) {
    // The identity point as the key, R = identity and S = 0 as the signature.
    auto settings = server.settings();
    // The identity point is encoded as a 1 followed by 31 zero bytes. With it as both key and R,
    // and S = 0, the equation S·B = R + h·A holds for every message, so the arithmetic alone would
    // accept it. The key itself has to be refused.
    settings.public_key = {};
    settings.public_key[0] = 1;
    std::array<std::uint8_t, 64> forged{};
    forged[0] = 1;
    auto feed = server.feed_for(VD_TEST_INSTALLER);
    // 13 is the length of `"signature":"`, so `at` is the first character of the value, and the
    // replacement runs up to its closing quote.
    const auto at = feed.find(R"("signature":")") + 13;
    feed.replace(at, feed.find('"', at) - at, vd_base::base64::encode(forged));
    server.serve(feed, VD_TEST_INSTALLER);
    Updater updater{settings};
    // The check passes, because the signature is verified against the downloaded bytes and so not
    // before the install.
    ASSERT_TRUE(updater.check());
    EXPECT_EQ(install_now(launcher, updater).error(), "update rejected: bad signature");
}

TEST_F(Update, an_open_session_or_a_second_install_is_refused) {
    server.serve(server.feed_for(VD_TEST_INSTALLER), VD_TEST_INSTALLER);
    Updater updater{server.settings()};
    ASSERT_TRUE(updater.check());
    // Opened after the check, so the install has a release and gets through download and
    // verification before the session stops it.
    sessions::open_session(launcher.app(), "pc", "100.64.0.1:7400");
    EXPECT_EQ(install_now(launcher, updater).error(), "Close your remote sessions before installing the update.");
    EXPECT_TRUE(std::filesystem::exists(folder() / "VornDesktop-0.6.28-setup"));  // saved and verified first
    EXPECT_TRUE(launcher.shell.exits.empty());

    // The first install waits on a server that does not answer.
    server.serve(server.feed_for(VD_TEST_INSTALLER), VD_TEST_INSTALLER, R"(, "stall": true)");
    // No new check is needed: the refused install left the offer in place, and only the
    // installer's route has changed.
    std::expected<void, std::string> first;
    std::thread t{[&] { first = updater.install(launcher.app()); }};
    // Makes sure the first install is inside its download before the second is tried; otherwise
    // either of them could be the one refused. The second then has to come within the 2 s before
    // the first times out.
    ASSERT_TRUE(server.server->wait_for_output("stalled", 20s));
    EXPECT_EQ(updater.install(launcher.app()).error(), "An update is already in progress.");
    // `first` is written by the other thread and may be read only after this.
    t.join();
    EXPECT_EQ(first.error(), "download failed: no response within 2 s (" + server.download_url() + ")");
}

}  // namespace
}  // namespace VornDesktop::updater
