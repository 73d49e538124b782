/*
 * Checks where the log goes, what its lines look like and what happens when the file can't be
 * written. The cases point environment variables at a scratch folder, write through log_line or
 * the vd_base log functions, then look at the file under log_path(). The path follows the
 * environment as it is at the call, so a case can move the log midway; the fixture saves the
 * variables beforehand and puts them back afterwards.
 */
#include "vd_viewer/log.hpp"

#include <vd_testsupport/read_file.hpp>

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <regex>
#include <optional>
#include <sstream>
#include <thread>
#include <vector>

namespace fs = std::filesystem;

namespace {

// Each case gets its own folders and restores the environment it changed.
class LogFile : public ::testing::Test {
protected:
    void SetUp() override {
        // Process id and case name keep parallel runs apart.
        root_ = fs::temp_directory_path() / ("vd-log-test-" + std::to_string(::getpid()) + "-" +
                                             ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(root_);
        fs::create_directories(root_);
        for (const char* name : {"LOCALAPPDATA", "XDG_STATE_HOME", "HOME"}) {
            const char* v = std::getenv(name);
            // Copied at once, since a later setenv may invalidate the pointer; nullopt keeps an
            // unset variable distinct from an empty one.
            saved_.emplace_back(name, v ? std::optional<std::string>{v} : std::nullopt);
        }
    }
    void TearDown() override {
        for (auto& [name, value] : saved_) {
            if (value) {
                ::setenv(name.c_str(), value->c_str(), 1);
            } else {
                ::unsetenv(name.c_str());
            }
        }
        fs::remove_all(root_);
    }
    static std::string read(const fs::path& p) { return vd_testsupport::read_file(p); }
    fs::path root_;
    std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

}  // namespace

TEST_F(LogFile, PathFollowsTheFolderRule) {
    ::setenv("LOCALAPPDATA", (root_ / "local").c_str(), 1);
    ::setenv("XDG_STATE_HOME", (root_ / "state").c_str(), 1);
    EXPECT_EQ(vd_viewer::log_path(), root_ / "local" / "Vorn Desktop" / "Logs" / "VornDesktop.log");
    ::unsetenv("LOCALAPPDATA");
    // With LOCALAPPDATA gone XDG_STATE_HOME decides, and after it .local/state under HOME.
    EXPECT_EQ(vd_viewer::log_path(), root_ / "state" / "Vorn Desktop" / "Logs" / "VornDesktop.log");
    ::unsetenv("XDG_STATE_HOME");
    ::setenv("HOME", (root_ / "home").c_str(), 1);
    EXPECT_EQ(vd_viewer::log_path(), root_ / "home" / ".local" / "state" / "Vorn Desktop" / "Logs" / "VornDesktop.log");
    EXPECT_FALSE(fs::exists(root_ / "home")) << "the path is computed, nothing is created";
}

TEST_F(LogFile, AppendsWholeLinesAndRecreatesADeletedFolder) {
    ::setenv("LOCALAPPDATA", root_.c_str(), 1);
    vd_viewer::log_line("session: first");
    fs::remove_all(root_ / "Vorn Desktop");
    vd_viewer::log_line("session: second\ncontinued");
    vd_viewer::log_line("session: third");
    auto text = read(vd_viewer::log_path());
    // The match covers the whole file, so the first line must be gone with its folder. A line
    // break inside a message stays, with no second time stamp.
    std::regex form(R"(\[\d\d:\d\d:\d\d\.\d\d\d\] session: second\ncontinued\n\[\d\d:\d\d:\d\d\.\d\d\d\] session: third\n)");
    EXPECT_TRUE(std::regex_match(text, form)) << text;
}

TEST_F(LogFile, UnwritableFolderLosesOnlyTheFileCopy) {
    auto blocker = root_ / "file";
    std::ofstream{blocker} << "x";
    ::setenv("LOCALAPPDATA", blocker.c_str(), 1);  // a file where the folder should be
    vd_viewer::log_line("session: still fine");
    // Getting here is half the check: log_line has to swallow the failure, not throw.
    EXPECT_FALSE(fs::exists(vd_viewer::log_path()));
}

TEST_F(LogFile, ManyThreadsNeverSplitALine) {
    ::setenv("LOCALAPPDATA", root_.c_str(), 1);
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([t] {
            for (int i = 0; i < 50; ++i) vd_viewer::log_line("t" + std::to_string(t) + ": " + std::string(200, 'a' + static_cast<char>(t)));
        });
    }
    for (auto& th : threads) th.join();
    std::ifstream in{vd_viewer::log_path()};
    std::string line;
    int lines = 0;
    // The back reference repeats the captured letter, 1 + 199 = 200 equal ones, so a piece of
    // another thread's line in the middle breaks the match.
    std::regex form(R"(\[\d\d:\d\d:\d\d\.\d\d\d\] t(\d): ([a-d])\2{199})");
    while (std::getline(in, line)) {
        EXPECT_TRUE(std::regex_match(line, form)) << line;
        ++lines;
    }
    // 4 threads × 50 lines; a lost line would go unnoticed by the match above.
    EXPECT_EQ(lines, 200);
}

TEST_F(LogFile, RecordsOfEveryComponentReachTheFileWithTheirLevel) {
    ::setenv("LOCALAPPDATA", root_.c_str(), 1);
    vd_base::log::error("vd_session", "signalling: {}", "reset");
    vd_base::log::warn("vd_rtc::ice", "no pair");
    vd_base::log::info("vd_media_win::decode", "decoding with software");
    vd_viewer::log_line("session window for studio closed");
    auto text = read(vd_viewer::log_path());
    // Twelve characters of time, as in hh:mm:ss.mmm. Errors and warnings carry their level, info
    // and log_line don't, and the component's name isn't written.
    std::regex form(R"(\[[0-9:.]{12}\] ERROR: signalling: reset\n\[[0-9:.]{12}\] WARN: no pair\n)"
                    R"(\[[0-9:.]{12}\] decoding with software\n\[[0-9:.]{12}\] session window for studio closed\n)");
    EXPECT_TRUE(std::regex_match(text, form)) << text;
}
