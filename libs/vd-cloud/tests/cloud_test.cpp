// The cloud switch, `install` and the connector: which settings turn the
// cloud on, what a stored sign-in must hold to become the registered
// connector, and a "vdcloud:" address reaching it.

#include "env.hpp"
#include "fake_cloud.hpp"

#include "vd_cloud/cloud.hpp"

#include "vd_signal/connection.hpp"
#include "vd_testsupport/net.hpp"

#include "vd_base/log.hpp"

#include <gtest/gtest.h>

#include <fstream>

#include <sys/socket.h>

namespace vd_cloud {
namespace {

namespace fs = std::filesystem;
using test::ScopedEnv;

// A test run's settings: the built-in service is a fake on loopback, trusted
// through the test CA. Set before anything reads them.
class TestRun : public ::testing::Environment {
public:
    void SetUp() override {
        // One port serves the whole process: the address goes into the environment once, and each
        // test that needs the service starts its own fake on this port.
        port = vd_testsupport::free_port(SOCK_STREAM);
        // The stream is a temporary and closes at the end of the statement, so the certificate is
        // fully written before a client reads it.
        std::ofstream{ca_file} << test::test_ca().cert_pem();
        ::setenv("VD_CLOUD_TEST_SERVER", ("https://127.0.0.1:" + std::to_string(port) + "/").c_str(), 1);
        ::setenv("VD_CLOUD_TEST_CA", ca_file.c_str(), 1);
    }
    void TearDown() override { fs::remove(ca_file); }
    static inline std::uint16_t port = 0;
    // The process id keeps test processes that run side by side from overwriting or removing each
    // other's file.
    fs::path ca_file = fs::temp_directory_path() / ("vd-cloud-test-ca-" + std::to_string(::getpid()) + ".pem");
};
// The variable exists for its initialiser, which registers the environment before main runs the
// tests. GoogleTest owns the object from then on, so nothing here deletes it.
const auto* const test_run = ::testing::AddGlobalTestEnvironment(new TestRun);

struct Switch : ::testing::Test {
    vd_testsupport::TempDir tmp{"vd-cloud-switch"};
    ScopedEnv env;
    vd_platform::credentials::MemoryStore unused;
    // With the directory forced, secrets are kept in files under tmp and the memory store is
    // passed along without being used. VD_CLOUD is unset so that the caller's own environment
    // cannot decide a test.
    Switch() { env.set("VD_CLOUD_DIR", tmp.path().string()).set("VD_CLOUD", std::nullopt); }
    // The entry is left empty because its presence alone is what counts.
    void mark(const std::string& name, bool folder = false) {
        fs::create_directories(store::cloud_dir());
        if (folder) {
            fs::create_directory(store::cloud_dir() / name);
        } else {
            std::ofstream{store::cloud_dir() / name};
        }
    }
    // A stored viewer sign-in whose device key is the stored signing key (or not).
    void sign_in(bool matching_key = true) {
        // Makes the key on the first call and returns the same one later, so a sign-in with the
        // wrong key can be followed by one with the right key.
        auto key = store::signing_key(Role::Viewer, unused);
        ASSERT_TRUE(key.has_value());
        // The server must be the built-in one, otherwise read_credentials treats the sign-in as
        // another service's and reports none.
        Credentials c{api::DEFAULT_SERVER.server(), "tok",
                      Device{"v1", "Laptop", Role::Viewer, matching_key ? key->public_base64() : "OTHER", false, {}},
                      Account{"acc", "me@example.com"}};
        ASSERT_TRUE(store::save_credentials(c, unused).has_value());
    }
};

TEST_F(Switch, the_variable_and_the_marker_entries_decide) {
    struct Case {
        std::optional<std::string> variable;
        std::vector<std::string> markers;
        bool all, viewer, agent;
    };
    // Only the exact texts "true" and "1" switch everything on, and "0" and "false" switch
    // everything off whatever markers exist. Any other text counts as unset and leaves the choice
    // to the markers: "yes" with enabled-viewer turns on the viewer alone, and "TRUE" without
    // markers turns on nothing.
    const std::vector<Case> cases{
        {{}, {}, false, false, false},
        {"true", {}, true, true, true},
        {"1", {}, true, true, true},
        {"TRUE", {}, false, false, false},
        {" true", {"enabled"}, true, true, true},
        {"0", {"enabled-viewer"}, false, false, false},
        {"0", {"enabled"}, false, false, false},
        {"false", {"enabled", "enabled-agent"}, false, false, false},
        {{}, {"enabled"}, true, true, true},
        {{}, {"enabled-agent"}, false, false, true},
        {"yes", {"enabled-viewer"}, false, true, false},
    };
    for (const auto& c : cases) {
        // A new folder for each case, so markers of one case cannot switch on the next.
        vd_testsupport::TempDir dir{"vd-cloud-switch-case"};
        ScopedEnv scoped;
        scoped.set("VD_CLOUD_DIR", dir.path().string()).set("VD_CLOUD", c.variable);
        for (const auto& m : c.markers) mark(m);
        SCOPED_TRACE(c.variable.value_or("(unset)"));
        EXPECT_EQ(enabled(), c.all);
        EXPECT_EQ(enabled_for(Role::Viewer), c.viewer);
        EXPECT_EQ(enabled_for(Role::Agent), c.agent);
    }
    // A folder of that name counts as a marker just as a file does.
    mark("enabled", true);
    EXPECT_TRUE(enabled());
}

TEST_F(Switch, install_needs_the_switch_a_sign_in_and_its_own_key) {
    // The connector slot is shared by the whole process, so it is emptied before its content is
    // tested.
    vd_signal::set_cloud_connector(nullptr);
    EXPECT_EQ(install(unused), nullptr);  // off
    env.set("VD_CLOUD", "1");
    EXPECT_EQ(install(unused), nullptr);  // on, but nobody signed in

    std::vector<std::string> warnings;
    vd_base::log::set_sink([&](const vd_base::log::Record& r) {
        if (r.level == vd_base::log::Level::Warn) warnings.emplace_back(r.message);
    });
    sign_in(false);
    EXPECT_EQ(install(unused), nullptr);
    // The sink refers to the local warnings vector and has to be gone before that vector is.
    vd_base::log::set_sink({});
    EXPECT_EQ(warnings, std::vector<std::string>{"cloud: the viewer's key doesn't match its sign-in; sign in again"});
    EXPECT_EQ(vd_signal::cloud_connector(), nullptr);

    // Replaces the sign-in only; the stored key is the one from the first call, and now the two
    // agree.
    sign_in(true);
    auto cloud = install(unused);
    ASSERT_NE(cloud, nullptr);
    EXPECT_EQ(vd_signal::cloud_connector(), cloud);
    EXPECT_EQ(cloud->client().server(), api::DEFAULT_SERVER.server());
    EXPECT_EQ(cloud->key()->public_base64(), store::signing_key(Role::Viewer, unused)->public_base64());

    // A second install replaces the first in the slot; the first lives on only while held.
    std::weak_ptr<Cloud> first = cloud;
    // The slot drops its share of the first connector here, which leaves cloud as the only owner
    // until it is reset below.
    auto second = install(unused);
    EXPECT_EQ(vd_signal::cloud_connector(), second);
    EXPECT_FALSE(first.expired());
    cloud.reset();
    EXPECT_TRUE(first.expired());
    // Off again: nothing installed, and the earlier registration stays.
    env.set("VD_CLOUD", "0");
    EXPECT_EQ(install(unused), nullptr);
    // Switching off makes install return null but does not unregister; clearing the slot is a
    // separate call.
    EXPECT_EQ(vd_signal::cloud_connector(), second);
    vd_signal::set_cloud_connector(nullptr);
}

TEST_F(Switch, the_connector_lists_the_accounts_agents_and_takes_cloud_addresses) {
    env.set("VD_CLOUD", "true");
    sign_in(true);
    // The viewer stands between the two agents, so the expected result shows both that it is
    // filtered out and that the order of the agents is kept.
    const std::string list =
        R"([{"id":"a1","name":"Studio","kind":"agent","key":"k1","online":true},)"
        R"({"id":"v1","name":"Laptop","kind":"viewer","key":"k2"},)"
        R"({"id":"a2","name":"Office","kind":"agent","key":"k3"}])";
    test::FakeCloud fake{"[" + test::answer("GET", "/v1/devices", 200, list) + "," +
                             test::answer("POST", "/v1/wake/a2", 200, R"("waking")") + "]",
                         TestRun::port};
    auto cloud = install(unused);
    ASSERT_NE(cloud, nullptr);

    auto devices = cloud->devices();
    ASSERT_TRUE(devices.has_value()) << devices.error().display();
    ASSERT_EQ(devices->size(), 2u);
    EXPECT_EQ(devices->at(0).id, "a1");
    EXPECT_EQ(devices->at(1).id, "a2");
    EXPECT_EQ(cloud->wake("a2"), api::Result<std::string>{"waking"});
    // The script has no rule for presence, so this is the fake's own answer to an unknown route.
    EXPECT_EQ(cloud->presence().error().display(), "Vorn Cloud said 404: no such route");
    EXPECT_EQ(fake.requests().at(0).header("Authorization"), "Bearer tok");

    // The address goes to the registered connector, the device id unchanged:
    // the fake has no broker, and its refusal of the upgrade comes back.
    auto through = vd_signal::connect("vdcloud:a1", "", std::chrono::seconds{1});
    ASSERT_FALSE(through.has_value());
    EXPECT_EQ(through.error(), vd_signal::SignalError::refused("no such route"));
    EXPECT_EQ(fake.requests().back().path, "/v1/connect/a1");
    // With the slot empty, the same address fails on this computer, and with a text meant for the
    // user.
    vd_signal::set_cloud_connector(nullptr);
    auto off = vd_signal::connect("vdcloud:a1", "", std::chrono::seconds{1});
    EXPECT_EQ(off.error().display(), "Vorn Cloud is off or signed out on this computer");
}

}  // namespace
}  // namespace vd_cloud
