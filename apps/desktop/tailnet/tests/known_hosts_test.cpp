// The known-hosts file: its form, what a host's answer changes, and saving
// that never leaves a half-written or lost file.

#include "vd_launcher/computers/known_hosts.hpp"

#include "vd_base/log.hpp"
#include "vd_testsupport/temp_dir.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <thread>

namespace VornDesktop::computers {
namespace {

namespace fs = std::filesystem;

vd_proto::HostInfo answer(std::string name, std::vector<vd_proto::WakeLan> lans, std::optional<bool> vault = std::nullopt) {
    vd_proto::HostInfo info;
    info.app = "vdhost";
    info.name = std::move(name);
    info.file_vault = vault;
    // A vault value alone is enough to create the wake part, which gives an answer with wake but
    // no lans. With neither, wake stays absent.
    if (!lans.empty() || vault.has_value()) info.wake = vd_proto::WakeInfo{std::move(lans), std::nullopt, false};
    return info;
}

const vd_proto::WakeLan en0{"en0", "aa:bb:cc:dd:ee:01", "192.168.1.20", 24};

// Binary mode keeps the bytes as they are on disk, since the tests compare whole contents.
std::string read_file(const fs::path& p) {
    std::ifstream in{p, std::ios::binary};
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

TEST(KnownHosts, WritesThePrettyFormInKeyOrder) {
    KnownHostMap hosts;
    hosts["100.64.0.9"] = {"Studio", {{en0}, true, true}, false, 1767225600};
    hosts["100.64.0.10"] = {"Mini", {{}, std::nullopt, false}, std::nullopt, 0};
    EXPECT_EQ(known_hosts_text(hosts), R"({
  "100.64.0.10": {
    "name": "Mini",
    "wake": {
      "lans": [],
      "relay": false
    },
    "fileVault": null,
    "seen": 0
  },
  "100.64.0.9": {
    "name": "Studio",
    "wake": {
      "lans": [
        {
          "interface": "en0",
          "mac": "aa:bb:cc:dd:ee:01",
          "ip": "192.168.1.20",
          "prefix": 24
        }
      ],
      "enabled": true,
      "relay": true
    },
    "fileVault": false,
    "seen": 1767225600
  }
})");
    // Reading the text back must give an equal map, so the writer can't drop anything the reader
    // needs.
    EXPECT_EQ(read_known_hosts(known_hosts_text(hosts)), hosts);
}

TEST(KnownHosts, ReadsStrictlyAndDefaultsWhatIsMissing) {
    struct Case {
        const char* what;
        std::string text;
        bool readable;
    };
    // A record may lack members or carry unknown ones, but a lan must be complete. One bad record
    // makes the whole text unreadable, and so does an empty file, unlike an empty object.
    const Case cases[] = {
        {"empty object", "{}", true},
        {"record without seen or wake", R"({"100.64.0.2": {"name": "x"}})", true},
        {"unknown members", R"({"100.64.0.2": {"name": "x", "extra": [1]}})", true},
        {"lan without prefix", R"({"100.64.0.2": {"wake": {"lans": [{"interface": "en0", "mac": "m", "ip": "i"}]}}})", false},
        {"repeated key in a record", R"({"100.64.0.2": {"name": "x", "name": "y"}})", false},
        {"seen negative", R"({"100.64.0.2": {"seen": -1}})", false},
        {"not an object", "[]", false},
        {"cut short", R"({"100.64.0.2": {"name": )", false},
        {"empty file", "", false},
    };
    for (const auto& c : cases) EXPECT_EQ(read_known_hosts(c.text).has_value(), c.readable) << c.what;
    auto defaults = read_known_hosts(R"({"100.64.0.2": {}})");
    ASSERT_TRUE(defaults);
    EXPECT_EQ(defaults->at("100.64.0.2"), KnownHost{});
}

TEST(KnownHosts, RememberStoresChangesAndRefreshesHourly) {
    KnownHosts known;
    const std::int64_t t = 1'767'225'600;
    // The steps run in order on one KnownHosts, so each row starts from what the rows before it
    // left. The seen column is the stored value after the step.
    struct Step {
        const char* what;
        vd_proto::HostInfo info;
        std::int64_t now;
        bool changed;
        std::uint64_t seen;
    };
    // A repeated answer is stored again only when more than an hour has passed: 3600 s after t
    // changes nothing, 3601 s does. A changed name or fileVault is stored at once. The last row
    // comes 5397 s after the previous store, yet an answer without lans doesn't refresh the
    // record.
    const Step steps[] = {
        {"no wake: never stored", answer("Studio", {}), t, false, 0},
        {"first answer with a lan", answer("Studio", {en0}), t, true, t},
        {"same answer within the hour", answer("Studio", {en0}), t + 3600, false, t},
        {"same answer 3601 s later", answer("Studio", {en0}), t + 3601, true, t + 3601},
        {"a seen in the future counts as fresh", answer("Studio", {en0}), t, false, t + 3601},
        {"fileVault true instead of absent", answer("Studio", {en0}, true), t + 3602, true, t + 3602},
        {"a new name", answer("Big Studio", {en0}, true), t + 3603, true, t + 3603},
        {"wake with no lans: kept as it was", answer("Big Studio", {}, true), t + 9000, false, t + 3603},
    };
    for (const auto& s : steps) {
        EXPECT_EQ(remember_host(known, "100.64.0.9", s.info, s.now), s.changed) << s.what;
        auto it = known.hosts.find("100.64.0.9");
        // Zero stands for a host that isn't stored, as in the first step.
        EXPECT_EQ(it != known.hosts.end() ? it->second.seen : 0, s.seen) << s.what;
    }
    EXPECT_EQ(known.hosts.at("100.64.0.9").name, "Big Studio");
    EXPECT_EQ(known.hosts.at("100.64.0.9").file_vault, true);
}

TEST(KnownHosts, SaveReplacesTheFileAndLeavesNoTemporaryFiles) {
    vd_testsupport::TempDir dir;
    // Neither folder exists yet, so the save has to create both.
    const auto path = dir.path() / "deep" / "Vorn Desktop" / "computers-dev.json";
    auto known = load_known_hosts(path);
    EXPECT_TRUE(known.hosts.empty());
    // A missing file counts as empty, not as unreadable, so there is nothing to keep aside later.
    EXPECT_FALSE(known.unreadable);
    remember_host(known, "100.64.0.9", answer("Studio", {en0}), 100);
    save_known_hosts(known);
    EXPECT_EQ(load_known_hosts(path).hosts, known.hosts);
    remember_host(known, "100.64.0.8", answer("Mini", {en0}), 100);
    save_known_hosts(known);
    EXPECT_EQ(load_known_hosts(path).hosts.size(), 2u);
    // Listing the folder after two saves would show any temporary file left beside the real one.
    std::vector<fs::path> files;
    for (const auto& e : fs::directory_iterator(path.parent_path())) files.push_back(e.path().filename());
    EXPECT_EQ(files, std::vector<fs::path>{"computers-dev.json"});
}

TEST(KnownHosts, AnUnreadableFileIsKeptAsideBeforeItIsReplaced) {
    vd_testsupport::TempDir dir;
    const auto path = dir.path() / "computers-dev.json";
    // Valid JSON, but the lan has no prefix, so the strict reader refuses it.
    const std::string corrupt = R"({"100.64.0.2": {"wake": {"lans": [{"interface": "en0", "mac": "m", "ip": "i"}]}}})";
    std::ofstream{path} << corrupt;
    auto known = load_known_hosts(path);
    EXPECT_TRUE(known.hosts.empty());
    ASSERT_TRUE(known.unreadable);
    // A wake only reads: the file is untouched.
    EXPECT_EQ(read_file(path), corrupt);

    remember_host(known, "100.64.0.9", answer("Studio", {en0}), 100);
    save_known_hosts(known);
    // The suffix is added to a copy, so path itself stays as it was; the kept file is
    // computers-dev.json.corrupt.
    EXPECT_EQ(read_file(fs::path{path} += ".corrupt"), corrupt);
    auto again = load_known_hosts(path);
    // The save replaced the bad file with a readable one that holds just the new host.
    EXPECT_FALSE(again.unreadable);
    EXPECT_EQ(again.hosts.size(), 1u);
}

TEST(KnownHosts, AFailedSaveIsLoggedAndLeavesWhatWasThere) {
    vd_testsupport::TempDir dir;
    // A file where its folder should be.
    const auto blocker = dir.path() / "Vorn Desktop";
    // A plain file in the folder's place makes the save fail with "Not a directory", whatever
    // rights the test runs with.
    std::ofstream{blocker} << "x";
    const auto path = blocker / "computers-dev.json";

    std::vector<std::string> lines;
    // The sink writes to a local vector by reference, so it must be removed before the test ends.
    // The filter keeps out lines from other targets and levels.
    vd_base::log::set_sink([&](const vd_base::log::Record& r) {
        if (r.target == "VornDesktop::computers" && r.level == vd_base::log::Level::Warn) lines.emplace_back(r.message);
    });
    auto known = load_known_hosts(path);
    remember_host(known, "100.64.0.9", answer("Studio", {en0}), 100);
    save_known_hosts(known);
    vd_base::log::set_sink({});
    // An assert rather than an expect, because the next check reads the first element.
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0], "can't save " + path.string() + ": Not a directory");
    EXPECT_EQ(read_file(blocker), "x");
}

TEST(KnownHosts, PathFollowsTheConfigFolder) {
    const char* saved_config = std::getenv("XDG_CONFIG_HOME");
    const char* saved_home = std::getenv("HOME");
    // The values are copied because a later setenv or unsetenv can invalidate the pointers from
    // getenv. After this the pointers only tell whether a variable was set.
    const std::string config = saved_config ? saved_config : "", home = saved_home ? saved_home : "";
    ::setenv("XDG_CONFIG_HOME", "/srv/conf", 1);
    EXPECT_EQ(known_hosts_path(), fs::path{"/srv/conf/Vorn Desktop/computers-dev.json"});
    ::unsetenv("XDG_CONFIG_HOME");
    ::setenv("HOME", "/home/ada", 1);
    EXPECT_EQ(known_hosts_path(), fs::path{"/home/ada/.config/Vorn Desktop/computers-dev.json"});
    ::unsetenv("HOME");
    // With neither variable set the path falls back to /tmp.
    EXPECT_EQ(known_hosts_path(), fs::path{"/tmp/.config/Vorn Desktop/computers-dev.json"});
    // Both variables are unset by now, so one that was absent at the start needs no step to be
    // restored.
    if (saved_config) ::setenv("XDG_CONFIG_HOME", config.c_str(), 1);
    if (saved_home) ::setenv("HOME", home.c_str(), 1);
}

}  // namespace
}  // namespace VornDesktop::computers
