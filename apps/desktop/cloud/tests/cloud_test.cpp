// The launcher's cloud holder and account worker against the fake service:
// which replies replace the connector, which close the session windows, and
// the first users of the holder sharing one opening.

#include "env.hpp"
#include "fake_cloud.hpp"
#include "fixture.hpp"

#include "vd_launcher/cloud.hpp"

#include <vd_cloud/api.hpp>
#include <vd_signal/relay.hpp>
#include <vd_testsupport/net.hpp>

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <fstream>
#include <thread>

#include <sys/socket.h>

namespace {

namespace fs = std::filesystem;
using vd_cloud::test::answer;
using vd_cloud::test::FakeCloud;

// The built-in service is a fake on loopback, trusted through the test CA.
class TestRun : public ::testing::Environment {
public:
    void SetUp() override {
        port = vd_testsupport::free_port(SOCK_STREAM);
        std::ofstream{ca_file} << vd_cloud::test::test_ca().cert_pem();
        ::setenv("VD_CLOUD_TEST_SERVER", ("https://127.0.0.1:" + std::to_string(port)).c_str(), 1);
        ::setenv("VD_CLOUD_TEST_CA", ca_file.c_str(), 1);
    }
    void TearDown() override { fs::remove(ca_file); }
    static inline std::uint16_t port = 0;
    fs::path ca_file = fs::temp_directory_path() / ("vd-launcher-cloud-ca-" + std::to_string(::getpid()) + ".pem");
};
const auto* const test_run = ::testing::AddGlobalTestEnvironment(new TestRun);

struct Dummy : vd_signal::CloudConnector {
    std::expected<vd_signal::SignalConnection, vd_signal::SignalError> dial(std::string_view, vd_signal::Duration) override {
        return std::unexpected(vd_signal::SignalError::refused("dummy"));
    }
};

struct CloudAccount : ::testing::Test {
    launcher_test::Launcher l;
    vd_testsupport::TempDir tmp{"vd-launcher-cloud"};
    vd_cloud::test::ScopedEnv env;
    std::string key;
    CloudAccount() {
        env.set("VD_CLOUD_DIR", tmp.path().string()).set("VD_CLOUD", std::nullopt);
        key = vd_cloud::store::signing_key(vd_cloud::Role::Viewer).value().public_base64();
    }
    ~CloudAccount() override { vd_signal::set_cloud_connector(nullptr); }
    std::expected<std::string, std::string> ask(std::string_view request) {
        return VornDesktop::cloud::account_task(l.app(), vd_base::json::parse(request).value());
    }
    std::string login_body() const {
        return fmt::format(R"({{"token":"tok-9","device":{{"id":"v-1","name":"Laptop","kind":"viewer","key":"{}"}},)"
                           R"("account":{{"id":"a-1","email":"me@example.com"}}}})",
                           key);
    }
};

TEST_F(CloudAccount, sign_in_state_changes_replace_the_connector_and_a_sign_out_closes_windows) {
    FakeCloud fake{"[" + answer("POST", "/v1/login", 428, R"({"challenge":"ch","verify":"email"})") + "," +
                       answer("POST", "/v1/verify", 200, login_body()) + "," +
                       answer("GET", "/v1/devices", 503, R"({"error":"down"})") + "]",
                   TestRun::port};
    auto dummy = std::make_shared<Dummy>();

    // Nobody signed in: a sign-out still clears the connector and closes every window.
    vd_signal::set_cloud_connector(dummy);
    auto out = ask(R"({"request":null,"action":"signOut"})");
    ASSERT_TRUE(out) << out.error();
    EXPECT_EQ(vd_signal::cloud_connector(), nullptr);
    EXPECT_EQ(VornDesktop::cloud::client(), nullptr);
    EXPECT_EQ(l.shell.run_posted(), 1);

    // A verification demand changes nothing; the verify that follows installs.
    vd_signal::set_cloud_connector(dummy);
    auto asked = ask(R"({"action":"signIn","email":"me@example.com","name":"Laptop","password":"pw"})");
    ASSERT_TRUE(asked) << asked.error();
    EXPECT_NE(asked->find(R"("verify":"email")"), std::string::npos) << *asked;
    EXPECT_EQ(vd_signal::cloud_connector(), dummy);
    auto verified = ask(R"({"action":"verify","name":"Laptop","code":"1"})");
    ASSERT_TRUE(verified) << verified.error();
    auto connector = VornDesktop::cloud::client();
    ASSERT_NE(connector, nullptr);
    EXPECT_EQ(vd_signal::cloud_connector(), connector);
    EXPECT_EQ(l.shell.run_posted(), 0);

    // A check that can't reach the service keeps everything and closes nothing.
    auto checked = ask(R"({"action":"check"})");
    ASSERT_TRUE(checked) << checked.error();
    EXPECT_EQ(VornDesktop::cloud::client(), connector);
    EXPECT_EQ(l.shell.run_posted(), 0);
    EXPECT_TRUE(VornDesktop::cloud::Account{}.available());

    // A failed request neither clears the connector nor closes windows.
    EXPECT_EQ(ask(R"({"action":"signIn","email":"x","name":"L","password":"p"})").error(),
              "Sign out of your current account first.");
    EXPECT_EQ(VornDesktop::cloud::client(), connector);
    EXPECT_EQ(ask(R"({"action":"fly"})").error().substr(0, 28), "Invalid Vorn Cloud request: ");
}

TEST_F(CloudAccount, the_first_users_open_the_connector_once) {
    env.set("VD_CLOUD", "1");
    vd_cloud::Credentials c{vd_cloud::api::DEFAULT_SERVER.server(), "tok",
                            vd_cloud::Device{"v-1", "Laptop", vd_cloud::Role::Viewer, key, false, {}},
                            vd_cloud::Account{"a-1", "me@example.com"}};
    ASSERT_TRUE(vd_cloud::store::save_credentials(c));
    std::shared_ptr<vd_cloud::Cloud> first, second;
    {
        std::jthread a{[&] { first = VornDesktop::cloud::client(); }};
        std::jthread b{[&] { second = VornDesktop::cloud::client(); }};
    }
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(first, second);
    EXPECT_EQ(vd_signal::cloud_connector(), first);
}

}  // namespace

namespace {

TEST(CloudRows, follow_the_device_and_its_presence) {
    auto presence = vd_cloud::read_presence(
                        R"({"asleep":{"wake":{"lans":[{"interface":"en0","mac":"aa:bb:cc:dd:ee:ff","ip":"10.0.0.2","prefix":24}],"relay":false}},)"
                        R"("off":{"wake":{"lans":[{"interface":"en0","mac":"aa:bb:cc:dd:ee:ff","ip":"10.0.0.2","prefix":24}],"enabled":false,"relay":false}},)"
                        R"("login":{"login_window":true,"file_vault":true},"nolans":{"wake":{"lans":[],"relay":false}}})")
                        .value();
    struct Case {
        std::string id;
        bool online;
        std::string status;
        bool asleep, login, vault;
    };
    const Case cases[] = {
        {"asleep", false, "Offline · Vorn Cloud", true, false, false},
        {"asleep", true, "Ready · Vorn Cloud", false, false, false},
        {"off", false, "Offline · Vorn Cloud", false, false, false},
        {"nolans", false, "Offline · Vorn Cloud", false, false, false},
        {"login", true, "Login window · Vorn Cloud", false, true, true},
        {"login", false, "Offline · Vorn Cloud", false, false, true},
        {"absent", true, "Ready · Vorn Cloud", false, false, false},
    };
    for (const auto& c : cases) {
        auto row = VornDesktop::cloud::computer_row(vd_cloud::Device{c.id, "Studio", vd_cloud::Role::Agent, "k", c.online, {}},
                                                    presence);
        EXPECT_EQ(row.status, c.status) << c.id;
        EXPECT_EQ(row.asleep, c.asleep) << c.id;
        EXPECT_EQ(row.can_wake, c.asleep) << c.id;
        EXPECT_EQ(row.at_login_window, c.login) << c.id;
        EXPECT_EQ(row.file_vault, c.vault) << c.id;
        EXPECT_EQ(row.address, "vdcloud:" + c.id);
        EXPECT_EQ(row.runs_host, c.online);
    }
    EXPECT_EQ(vd_base::json::to_text(VornDesktop::cloud::computer_row(
                  vd_cloud::Device{"d", "Studio", vd_cloud::Role::Agent, "k", true, {}}, {})),
              R"({"name":"Studio","ip":"vdcloud:d","os":"","online":true,"isThisMac":false,"runsHost":true,)"
              R"("hostName":"Studio","address":"vdcloud:d","status":"Ready · Vorn Cloud","asleep":false,)"
              R"("canWake":false,"atLoginWindow":false,"fileVault":false})");
}

TEST_F(CloudAccount, the_list_and_waking_through_the_account) {
    // Signed out: an empty list without error, and waking asks to sign in.
    EXPECT_EQ(VornDesktop::cloud::computers(), (std::vector<VornDesktop::computers::Computer>{}));
    EXPECT_FALSE(VornDesktop::cloud::Account{}.available());
    EXPECT_EQ(VornDesktop::cloud::wake("a1").error(), "Sign in to Vorn Cloud to wake a computer.");

    FakeCloud fake{"[" + answer("POST", "/v1/login", 200, login_body()) + "," +
                       answer("GET", "/v1/devices", 200,
                              R"([{"id":"a1","name":"Studio","kind":"agent","key":"k","online":true},)"
                              R"({"id":"v1","name":"Me","kind":"viewer","key":"k"}])") +
                       "," + answer("GET", "/v1/presence", 500, R"({"error":"later"})") + "]",
                   TestRun::port};
    ASSERT_TRUE(ask(R"({"action":"signIn","email":"me@example.com","name":"Laptop","password":"pw"})"));
    // A presence failure still lists the devices.
    auto list = VornDesktop::cloud::computers();
    ASSERT_TRUE(list) << list.error();
    ASSERT_EQ(list->size(), 1u);
    EXPECT_EQ(list->at(0).status, "Ready · Vorn Cloud");
    EXPECT_EQ(VornDesktop::cloud::wake("a1").error(), "Vorn Cloud said 500: later");
}

}  // namespace
