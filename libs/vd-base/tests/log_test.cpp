/*
 * Checks the text form of a log line and the path of a message through the level filter to the
 * installed sink. The sink and the maximum level are shared by the whole process, so the facade
 * test puts them back.
 */
#include "vd_base/local_time.hpp"
#include "vd_base/log.hpp"

#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <vector>

using namespace vd_base;

TEST(LogLine, FormsTheTimeOfDay) {
    struct Case {
        TimeOfDay t;
        const char* text;
    };
    // Fields are padded with zeros: 7 milliseconds must read .007, as .7 would mean 700.
    for (const auto& c : {Case{{9, 5, 3, 7}, "09:05:03.007"}, Case{{14, 0, 0, 0}, "14:00:00.000"},
                          Case{{23, 59, 59, 999}, "23:59:59.999"}}) {
        EXPECT_EQ(format_time_of_day(c.t), c.text);
    }
}

TEST(LogLine, IsTheTimeInBracketsASpaceTheMessageAndALineFeed) {
    auto text = log::line("mic: the input device changed; restarting capture");
    EXPECT_TRUE(std::regex_match(
        text, std::regex(R"(\[\d\d:\d\d:\d\d\.\d\d\d\] mic: the input device changed; restarting capture\n)")))
        << text;
}

TEST(LogFacade, SinkGetsLevelTargetAndMessageAndLevelsFilter) {
    struct Seen {
        log::Level level;
        std::string target, message;
    };
    std::vector<Seen> seen;
    log::set_sink([&](const log::Record& r) { seen.push_back({r.level, std::string{r.target}, std::string{r.message}}); });
    auto before = log::max_level();
    log::set_max_level(log::Level::Info);
    log::info("vd_session::net", "path: {} via {}", "relay", 3);
    log::debug("vd_session::net", "not shown");
    log::set_max_level(log::Level::Debug);
    log::debug("vd_signal", "shown");
    // The sink refers to the local vector and must be gone before that is destroyed. Both settings
    // are restored ahead of the ASSERT, which returns from the test on failure.
    log::set_sink({});
    log::set_max_level(before);
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[0].level, log::Level::Info);
    EXPECT_EQ(seen[0].target, "vd_session::net");
    EXPECT_EQ(seen[0].message, "path: relay via 3");
    EXPECT_EQ(seen[1].message, "shown");
}
