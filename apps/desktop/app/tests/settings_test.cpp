#include "fixture.hpp"

#include <gtest/gtest.h>

#include <thread>

namespace {

using namespace launcher_test;
namespace fs = std::filesystem;

std::string read(const fs::path& p) {
    std::ifstream in{p, std::ios::binary};
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

void write(const fs::path& p, std::string_view text) {
    fs::create_directories(p.parent_path());
    std::ofstream{p, std::ios::binary} << text;
}

std::vector<std::string> leftovers(const fs::path& folder) {
    std::vector<std::string> out;
    for (auto& e : fs::directory_iterator{folder}) out.push_back(e.path().filename());
    std::sort(out.begin(), out.end());
    return out;
}

TEST(Settings, ANewInstallationAnswersTheDefaultsWithoutAFile) {
    Launcher l;
    auto& s = *l.app().settings;
    EXPECT_EQ(s.get_settings(),
              R"({"micEnabled":true,"micDevice":null,"devices":[],"defaultInput":null,"systemKeys":true,)"
              R"("clipboard":true,"hostSound":true,"files":true,"filesDir":null,"accessibility":true,)"
              R"("microphone":"authorized","version":"0.6.27","build":27,"updates":null,"onboarded":false,"log":)" +
                  [] {
                      std::string out;
                      vd_base::json::append_string(out, vd_viewer::log_path().string());
                      return out;
                  }() +
                  "}");
    EXPECT_FALSE(fs::exists(s.file()));
}

TEST(Settings, PageChangesAreCheckedSavedAndLogged) {
    using vd_base::json::Value;
    struct Case {
        const char* key;
        Value value;
        const char* error;  // empty: accepted
    };
    const Case cases[] = {
        {"micEnabled", Value{false}, ""},
        {"micEnabled", Value{std::string{"false"}}, R"(unknown setting micEnabled = "false")"},
        {"micDevice", Value{std::string{"usb-mic"}}, ""},
        {"micDevice", Value{}, ""},
        {"micDevice", Value{true}, "unknown setting micDevice = true"},
        {"onboarded", Value{true}, "unknown setting onboarded = true"},
        {"filesDir", Value{std::string{"/tmp"}}, R"(unknown setting filesDir = "/tmp")"},
        {"hostSound", Value{false}, ""},
    };
    Launcher l;
    auto& s = *l.app().settings;
    for (const auto& c : cases) {
        const auto before = read(s.file());
        auto r = s.set_setting(c.key, c.value);
        if (*c.error) {
            ASSERT_FALSE(r.has_value()) << c.key;
            EXPECT_EQ(r.error(), c.error);
            EXPECT_EQ(read(s.file()), before);
        } else {
            EXPECT_TRUE(r.has_value()) << c.key;
        }
    }
    EXPECT_TRUE(l.logged("setting micDevice changed (applies to new sessions)\n"));
    EXPECT_FALSE(l.logged("setting micDeviceUID"));
    EXPECT_EQ(read(s.file()), "{\n  \"hostSound\": false,\n  \"micEnabled\": false\n}");
}

TEST(Settings, TheFileKeepsUnknownMembersInNameOrderAndWrongTypesReadAsDefaults) {
    Launcher l;
    const auto file = l.dir.path() / "app" / "Vorn Desktop" / "settings.json";
    write(file, R"({"zeta":{"kept":[1,2]},"micEnabled":"false","files":true,"hostSound":1})");
    auto& s = *l.app().settings;
    EXPECT_TRUE(s.setting_bool("micEnabled", true));
    EXPECT_TRUE(s.setting_bool("hostSound", true));
    s.save_setting("clipboard", vd_base::json::Value{false});
    EXPECT_EQ(read(file), "{\n  \"clipboard\": false,\n  \"files\": true,\n  \"hostSound\": 1,\n  \"micEnabled\": \"false\",\n"
                          "  \"zeta\": {\n    \"kept\": [\n      1,\n      2\n    ]\n  }\n}");
    EXPECT_EQ(leftovers(file.parent_path()), std::vector<std::string>{"settings.json"});
}

TEST(Settings, AnUnreadableFileIsKeptAsideBeforeAnythingIsSaved) {
    for (const char* bad : {"not json", R"({"micEnabled": fal)", "[true]", ""}) {
        Launcher l;
        const auto file = l.dir.path() / "app" / "Vorn Desktop" / "settings.json";
        write(file, bad);
        auto& s = *l.app().settings;
        EXPECT_TRUE(s.setting_bool("micEnabled", true)) << bad;
        s.save_setting("files", vd_base::json::Value{false});
        EXPECT_EQ(read(file), "{\n  \"files\": false\n}");
        auto names = leftovers(file.parent_path());
        ASSERT_EQ(names.size(), 2u) << bad;
        EXPECT_TRUE(names[1].starts_with("settings.json.unreadable-")) << names[1];
        EXPECT_EQ(read(file.parent_path() / names[1]), bad);
        EXPECT_TRUE(l.logged("is unreadable")) << l.log();
    }
}

TEST(Settings, ManyThreadsSaveWholeFilesThroughTemporariesOfTheirOwn) {
    Launcher l;
    auto& s = *l.app().settings;
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&s, t] {
            for (int i = 0; i < 25; ++i) s.save_setting("t" + std::to_string(t), vd_base::json::Value{i % 2 == 0});
        });
    }
    for (auto& t : threads) t.join();
    EXPECT_EQ(read(s.file()), "{\n  \"t0\": true,\n  \"t1\": true,\n  \"t2\": true,\n  \"t3\": true\n}");
    EXPECT_EQ(leftovers(s.file().parent_path()), std::vector<std::string>{"settings.json"});
}

TEST(Settings, ThePathFollowsTheFolderRuleAndTheDevelopmentName) {
    Launcher l;
    ::setenv("APPDATA", "/a", 1);
    EXPECT_EQ(VornDesktop::settings_path("/opt/vorn/vorn-desktop"), "/a/Vorn Desktop/settings.json");
    EXPECT_EQ(VornDesktop::settings_path("/src/target/debug/vorn-desktop"), "/a/Vorn Desktop/settings-dev.json");
    EXPECT_EQ(VornDesktop::settings_path("/src/targets/vorn-desktop"), "/a/Vorn Desktop/settings.json");
    EXPECT_EQ(VornDesktop::settings_path(""), "/a/Vorn Desktop/settings.json");
    ::unsetenv("APPDATA");
    ::setenv("XDG_CONFIG_HOME", "/x", 1);
    EXPECT_EQ(VornDesktop::settings_path("/opt/vorn-desktop"), "/x/Vorn Desktop/settings.json");
    ::unsetenv("XDG_CONFIG_HOME");
    ::setenv("HOME", "/h", 1);
    EXPECT_EQ(VornDesktop::settings_path("/opt/vorn-desktop"), "/h/.config/Vorn Desktop/settings.json");
}

}  // namespace
