#include "fixture.hpp"

#include <gtest/gtest.h>

#include <regex>

namespace {

using namespace launcher_test;
using vd_base::log::Level;

TEST(LauncherLog, TheCapHoldsTheStacksToWarnings) {
    struct Case {
        Level level;
        const char* target;
        bool written;
    };
    const Case cases[] = {
        {Level::Info, "vd_audio::receiver", true},   {Level::Debug, "vd_audio::receiver", false},
        {Level::Warn, "vd_rtc::ice", true},          {Level::Info, "vd_rtc::ice", false},
        {Level::Error, "Gtk", true},                 {Level::Info, "WebKit", false},
        {Level::Warn, "vd_launcher::shell", true},   {Level::Info, "vd_launcher::shell", false},
        {Level::Trace, "VornDesktop", false},        {Level::Info, "vd_rtcx", false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(VornDesktop::AppLogger::enabled(c.level, c.target), c.written) << c.target;
    }
}

TEST(LauncherLog, LinesAndRecordsShareTheOneFile) {
    Launcher l;
    VornDesktop::log::write_line("Vorn Desktop 0.6.27 started");
    vd_base::log::warn("vd_rtc::sctp", "association {} lost", 3);
    vd_base::log::info("vd_rtc::sctp", "not written");
    vd_base::log::info("vd_signal", "two\nlines");
    vd_viewer::log_line("session window for studio closed");
    std::regex form(R"(\[[0-9:.]{12}\] Vorn Desktop 0.6.27 started\n\[[0-9:.]{12}\] WARN: association 3 lost\n)"
                    R"(\[[0-9:.]{12}\] two\nlines\n\[[0-9:.]{12}\] session window for studio closed\n)");
    EXPECT_TRUE(std::regex_match(l.log(), form)) << l.log();
}

}  // namespace
