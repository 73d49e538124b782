#include "vd_media_win/codec_log.hpp"

#include <gtest/gtest.h>

extern "C" {
#include <libavutil/log.h>
}

#include <string>
#include <vector>

namespace {

using vd_base::log::Level;

struct Seen {
    Level level;
    std::string target, message;
};

TEST(CodecLog, LibavcodecLinesGoThroughTheFacadeAtTheirLevel) {
    struct Case {
        int av;
        Level level;
    };
    for (auto c : {Case{AV_LOG_PANIC, Level::Error}, Case{AV_LOG_FATAL, Level::Error}, Case{AV_LOG_ERROR, Level::Error},
                   Case{AV_LOG_WARNING, Level::Warn}, Case{AV_LOG_INFO, Level::Info},
                   Case{AV_LOG_VERBOSE, Level::Debug}, Case{AV_LOG_DEBUG, Level::Debug},
                   Case{AV_LOG_TRACE, Level::Trace}}) {
        EXPECT_EQ(vd_media_win::codec_log_level(c.av), c.level) << c.av;
    }

    std::vector<Seen> seen;
    vd_base::log::set_sink([&](const vd_base::log::Record& r) {
        seen.push_back({r.level, std::string{r.target}, std::string{r.message}});
    });
    const auto before = vd_base::log::max_level();
    vd_base::log::set_max_level(Level::Info);
    vd_media_win::route_codec_log();
    av_log(nullptr, AV_LOG_WARNING, "no frame %d\n", 7);
    // One line handed over in two pieces is one record.
    av_log(nullptr, AV_LOG_ERROR, "decode_slice_header error");
    av_log(nullptr, AV_LOG_ERROR, ", concealing\n");
    av_log(nullptr, AV_LOG_DEBUG, "below the level: never formatted\n");
    vd_base::log::set_sink({});
    vd_base::log::set_max_level(before);

    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[0].level, Level::Warn);
    EXPECT_EQ(seen[0].target, "vd_media_win::libav");
    EXPECT_EQ(seen[0].message, "no frame 7");
    EXPECT_EQ(seen[1].level, Level::Error);
    EXPECT_EQ(seen[1].message, "decode_slice_header error, concealing");
}

}  // namespace
