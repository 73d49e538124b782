// The store: where the cloud directory is, secrets as files (modes, durable
// writes, writers at once) and in the credential store (the fake and the real
// Secret Service), which stored sign-ins count, the signing key, and the
// pinned keys shared by connectors and processes.

#include "env.hpp"

#include "vd_cloud/api.hpp"
#include "vd_cloud/store.hpp"

#include "keyring.hpp"
#include "vd_testsupport/eventually.hpp"
#include "vd_testsupport/process.hpp"
#include "vd_testsupport/temp_dir.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <thread>

#include <sys/stat.h>
#include <sys/wait.h>

namespace vd_cloud::store {
namespace {

namespace fs = std::filesystem;
using test::ScopedEnv;

std::string slurp(const fs::path& p) {
    std::ifstream in{p, std::ios::binary};
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

void put(const fs::path& p, std::string_view text) {
    fs::create_directories(p.parent_path());
    std::ofstream{p, std::ios::binary} << text;
}

unsigned mode_of(const fs::path& p) {
    struct stat st{};
    ::stat(p.c_str(), &st);
    return st.st_mode & 07777;
}

Credentials viewer_sign_in(std::string server = api::DEFAULT_SERVER.server()) {
    return Credentials{std::move(server), "secret-token", Device{"v1", "Laptop", Role::Viewer, "KEY", false, {}},
                       Account{"acc", "me@example.com"}};
}

// The cloud directory in a fresh folder, with secrets as files.
struct FileMode : ::testing::Test {
    vd_testsupport::TempDir tmp{"vd-cloud-store"};
    fs::path base = tmp.path() / "nested" / "cloud";
    fs::path dir = base / "production";
    ScopedEnv env;
    vd_platform::credentials::MemoryStore unused;
    FileMode() { env.set("VD_CLOUD_DIR", base.string()); }
};

TEST(CloudDir, follows_the_environment) {
    struct Case {
        std::optional<std::string> forced, appdata, config, home;
        std::string dir;
    };
    const std::vector<Case> cases{
        {"/d", "/a", "/x", "/h", "/d/production"},
        {"", "/a", "/x", "/h", "production"},
        {{}, "/a", "/x", "/h", "/a/Vorn Desktop/cloud/production"},
        {{}, {}, "/x", "/h", "/x/Vorn Desktop/cloud/production"},
        {{}, {}, {}, "/h", "/h/.config/Vorn Desktop/cloud/production"},
        {{}, {}, {}, {}, "./Vorn Desktop/cloud/production"},
    };
    for (const auto& c : cases) {
        ScopedEnv env;
        env.set("VD_CLOUD_DIR", c.forced).set("APPDATA", c.appdata).set("XDG_CONFIG_HOME", c.config).set("HOME", c.home);
        EXPECT_EQ(cloud_dir(), fs::path{c.dir});
    }
    EXPECT_EQ(service_name(), "io.vorn.desktop.cloud.production");
}

TEST_F(FileMode, secrets_are_private_files_and_nothing_goes_to_the_credential_store) {
    ASSERT_TRUE(save_credentials(viewer_sign_in(), unused).has_value());
    auto key = signing_key(Role::Viewer, unused);
    ASSERT_TRUE(key.has_value());

    EXPECT_EQ(mode_of(dir / "viewer.json"), 0600u);
    EXPECT_EQ(mode_of(dir / "viewer.key"), 0600u);
    EXPECT_EQ(mode_of(dir), 0700u);
    EXPECT_EQ(mode_of(base), 0700u);
    EXPECT_EQ(slurp(dir / "viewer.key"), key->seed_base64());
    EXPECT_EQ(slurp(dir / "viewer.json"), write(viewer_sign_in()));
    EXPECT_FALSE(unused.get(service_name(), "viewer.json")->has_value());
    // Nothing but the two files is left behind.
    EXPECT_EQ(std::distance(fs::directory_iterator{dir}, fs::directory_iterator{}), 2);

    EXPECT_EQ(read_credentials(Role::Viewer, unused), Result<std::optional<Credentials>>{viewer_sign_in()});
    EXPECT_EQ(signing_key(Role::Viewer, unused)->public_base64(), key->public_base64());
    ASSERT_TRUE(delete_credentials(Role::Viewer, unused).has_value());
    EXPECT_FALSE(fs::exists(dir / "viewer.json"));
    EXPECT_TRUE(fs::exists(dir / "viewer.key"));
    EXPECT_EQ(read_credentials(Role::Viewer, unused), Result<std::optional<Credentials>>{std::nullopt});
}

TEST_F(FileMode, only_this_roles_sign_in_with_the_built_in_service_counts) {
    auto agent = viewer_sign_in();
    agent.device.kind = Role::Agent;
    struct Case {
        const char* what;
        std::string text;
        std::string outcome;  // "yes", "none" or the error
    };
    const std::vector<Case> cases{
        {"as written", write(viewer_sign_in()), "yes"},
        {"two slashes after the server", write(viewer_sign_in(api::DEFAULT_SERVER.server() + "//")), "yes"},
        {"white space after it", write(viewer_sign_in()) + "\n ", "yes"},
        {"another service", write(viewer_sign_in("https://other.example.com")), "none"},
        {"the agent's sign-in", write(agent), "none"},
        {"cut short", write(viewer_sign_in()).substr(0, 40), "error"},
    };
    for (const auto& c : cases) {
        put(dir / "viewer.json", c.text);
        auto r = read_credentials(Role::Viewer, unused);
        std::string got = !r ? "error" : *r ? "yes" : "none";
        EXPECT_EQ(got, c.outcome) << c.what;
        if (!r) {
            EXPECT_EQ(r.error().text.find("secret-token"), std::string::npos);
        }
    }
    EXPECT_FALSE(load_credentials(Role::Viewer, unused).has_value());
}

TEST_F(FileMode, a_stored_signing_key_must_be_base64_of_32_bytes) {
    const std::string seed = SigningKey::generate().seed_base64();
    struct Case {
        std::string text;
        bool ok;
    };
    const std::vector<Case> cases{
        {seed, true},
        {seed + "\n", true},
        {"  " + seed + "\r\n", true},
        {seed.substr(0, 43), false},
        {std::string(40, 'A') + "AA==", false},  // 31 bytes
        {"not base64 at all!!!", false},
    };
    for (const auto& c : cases) {
        put(dir / "viewer.key", c.text);
        auto key = signing_key(Role::Viewer, unused);
        EXPECT_EQ(key.has_value(), c.ok) << c.text;
        if (!key) {
            EXPECT_EQ(key.error().text, "invalid cloud signing key");
        } else {
            EXPECT_EQ(key->seed_base64(), seed);
        }
    }
}

TEST_F(FileMode, two_writers_at_once_each_leave_a_whole_file) {
    // The sign-in and the key at the same moment, and many rewrites of one file.
    std::vector<std::thread> writers;
    for (int w = 0; w < 4; ++w) {
        writers.emplace_back([&, w] {
            for (int i = 0; i < 50; ++i) {
                std::string text(1000 + w, static_cast<char>('a' + w));
                EXPECT_TRUE(write_atomic(dir / (w % 2 ? "viewer.key" : "viewer.json"), text).has_value());
            }
        });
    }
    for (auto& t : writers) t.join();
    for (const auto* name : {"viewer.json", "viewer.key"}) {
        auto text = slurp(dir / name);
        ASSERT_FALSE(text.empty());
        EXPECT_EQ(text, std::string(text.size(), text[0])) << name;
        EXPECT_TRUE(text.size() == 1000 + static_cast<std::size_t>(text[0] - 'a'));
    }
    EXPECT_EQ(std::distance(fs::directory_iterator{dir}, fs::directory_iterator{}), 2);
}

TEST(CredentialStoreMode, secrets_live_in_the_store_and_a_left_over_file_moves_in) {
    vd_testsupport::TempDir tmp{"vd-cloud-store"};
    ScopedEnv env;
    env.set("VD_CLOUD_DIR", std::nullopt).set("APPDATA", tmp.path().string());
    vd_platform::credentials::MemoryStore secrets;
    const auto dir = cloud_dir();

    const std::string seed = SigningKey::generate().seed_base64();
    put(dir / "viewer.key", seed);
    auto key = signing_key(Role::Viewer, secrets);
    ASSERT_TRUE(key.has_value());
    EXPECT_EQ(key->seed_base64(), seed);
    EXPECT_EQ(secrets.get(service_name(), "viewer.key")->value_or(""), seed);
    EXPECT_FALSE(fs::exists(dir / "viewer.key"));

    ASSERT_TRUE(save_credentials(viewer_sign_in(), secrets).has_value());
    EXPECT_FALSE(fs::exists(dir / "viewer.json"));
    EXPECT_EQ(load_credentials(Role::Viewer, secrets), viewer_sign_in());

    secrets.fail_with("the keyring is locked");
    EXPECT_EQ(read_credentials(Role::Viewer, secrets).error().text, "the keyring is locked");
    EXPECT_EQ(signing_key(Role::Viewer, secrets).error().text, "the keyring is locked");
}

TEST(CredentialStoreMode, the_secret_service_keeps_the_sign_in_and_the_key) {
    vd_platform::credentials::testing::Keyring keyring;
    vd_testsupport::TempDir tmp{"vd-cloud-store"};
    ScopedEnv env;
    env.set("VD_CLOUD_DIR", std::nullopt).set("APPDATA", tmp.path().string());
    auto secrets = vd_platform::credentials::secret_service();

    put(cloud_dir() / "viewer.json", write(viewer_sign_in()));
    EXPECT_EQ(load_credentials(Role::Viewer, *secrets), viewer_sign_in());
    EXPECT_FALSE(fs::exists(cloud_dir() / "viewer.json"));
    auto made = signing_key(Role::Viewer, *secrets);
    ASSERT_TRUE(made.has_value());
    EXPECT_EQ(signing_key(Role::Viewer, *secrets)->public_base64(), made->public_base64());
    EXPECT_FALSE(fs::exists(cloud_dir() / "viewer.key"));

    ASSERT_TRUE(delete_credentials(Role::Viewer, *secrets).has_value());
    EXPECT_EQ(load_credentials(Role::Viewer, *secrets), std::nullopt);
    EXPECT_EQ(signing_key(Role::Viewer, *secrets)->public_base64(), made->public_base64());
}

TEST_F(FileMode, pins_are_kept_judged_and_written_in_their_form) {
    auto pins = load_pins();
    EXPECT_TRUE(pins.map().empty());
    EXPECT_EQ(pins.check("a1", "KEY1"), Result<PinCheck>{PinCheck::Pinned});
    EXPECT_EQ(slurp(dir / "pins.json"), "{\n  \"a1\": \"KEY1\"\n}");
    EXPECT_EQ(mode_of(dir / "pins.json"), 0600u);
    auto written = fs::last_write_time(dir / "pins.json");
    EXPECT_EQ(pins.check("a1", "KEY1"), Result<PinCheck>{PinCheck::Same});
    EXPECT_EQ(pins.check("a1", "KEY2"), Result<PinCheck>{PinCheck::Changed});
    EXPECT_EQ(fs::last_write_time(dir / "pins.json"), written);
    EXPECT_EQ(load_pins().map(), (std::map<std::string, std::string>{{"a1", "KEY1"}}));

    EXPECT_EQ(pins_text({}), "{}");
    EXPECT_EQ(pins_text({{"a", "1"}, {"b\x01", "2"}}), "{\n  \"a\": \"1\",\n  \"b\\u0001\": \"2\"\n}");
    EXPECT_EQ(read_pins_text(" {\"a\":\"1\",\"a\":\"2\"} \n"), (std::map<std::string, std::string>{{"a", "2"}}));
}

TEST_F(FileMode, an_unreadable_pins_file_is_kept_and_every_check_refused) {
    for (std::string bad : {"{\"a1\": 5}", "{\"a1\": \"K\"} trailing", "[\"K\"]", "{\"a1\": \"\xff\"}"}) {
        put(dir / "pins.json", bad);
        auto pins = load_pins();
        EXPECT_TRUE(pins.map().empty());
        auto r = pins.check("a2", "KEY");
        ASSERT_FALSE(r.has_value()) << bad;
        EXPECT_NE(r.error().text.find((dir / "pins.json").string()), std::string::npos) << r.error().text;
        EXPECT_EQ(slurp(dir / "pins.json"), bad);
    }
    // Mended outside the program, the file is read again at the next check.
    put(dir / "pins.json", "{\"a2\": \"OLD\"}");
    auto pins = load_pins();
    put(dir / "pins.json", "[");
    EXPECT_FALSE(pins.check("a2", "OLD").has_value());
    fs::remove(dir / "pins.json");
    EXPECT_EQ(pins.check("a2", "NEW"), Result<PinCheck>{PinCheck::Changed});
}

TEST_F(FileMode, two_connectors_keep_each_others_pins) {
    auto first = load_pins();
    auto second = load_pins();
    EXPECT_EQ(first.check("a1", "K1"), Result<PinCheck>{PinCheck::Pinned});
    EXPECT_EQ(second.check("a2", "K2"), Result<PinCheck>{PinCheck::Pinned});
    // The second judged against the first one's pin too.
    EXPECT_EQ(second.check("a1", "OTHER"), Result<PinCheck>{PinCheck::Changed});
    EXPECT_EQ(load_pins().map(), (std::map<std::string, std::string>{{"a1", "K1"}, {"a2", "K2"}}));
}

TEST_F(FileMode, two_processes_pinning_at_once_keep_every_pin) {
    const auto go = tmp.path() / "go";
    constexpr int per_process = 20;
    std::vector<vd_testsupport::Process> children;
    for (const auto* prefix : {"p", "q", "r", "s"})
        children.push_back(vd_testsupport::Process::start({VD_PIN_TOOL, go.string(), prefix, std::to_string(per_process)}));
    put(go, "");
    for (auto& child : children) {
        ASSERT_TRUE(vd_testsupport::eventually([&] { return !child.running(); })) << child.output();
        int status = child.stop();
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << child.output();
    }
    auto pins = load_pins().map();
    EXPECT_EQ(pins.size(), 4u * per_process);
    EXPECT_EQ(pins.at("r-7"), "key-of-r-7");
}

}  // namespace
}  // namespace vd_cloud::store
