#include "vd_rtc/media/receive_statistics.hpp"

#include <gtest/gtest.h>

using namespace vd_rtc::media;
using namespace std::chrono_literals;

TEST(ReceiveStatistics, JitterFollowsArrivalAgainstTimestamps) {
    struct Case {
        const char* name;
        vd_base::Duration late_every_other;  // added to the arrival of every other packet
        double jitter;                       // in 90 kHz units, after 400 packets (timestamps wrap at 75)
    };
    for (const auto& c : {Case{"paced exactly", 0ms, 0.0}, Case{"2 ms back and forth", 2ms, 180.0}}) {
        ReceiveStatistics s;
        const vd_base::Instant start{std::chrono::hours(1)};
        for (int i = 0; i < 400; ++i) {
            const auto arrival = start + i * 10ms + (i % 2 ? c.late_every_other : 0ms);
            s.on_packet(arrival, 1000 + i, static_cast<std::uint32_t>(4'294'900'000u + 900u * i), 1000, false);
        }
        EXPECT_NEAR(s.jitter(), c.jitter, 0.5) << c.name;
    }
}

TEST(ReceiveStatistics, CountsEachPacketOnceAndLossOverAnInterval) {
    ReceiveStatistics s;
    const vd_base::Instant t{std::chrono::hours(1)};
    for (std::int64_t seq : {10, 11, 13, 13, 14}) s.on_packet(t, seq, 0, 100, false);
    EXPECT_EQ(s.expected(), 5);
    EXPECT_EQ(s.received(), 4);
    EXPECT_EQ(s.lost(), 1);
    EXPECT_EQ(s.bytes(), 400u);
    const auto mark = s.mark();
    EXPECT_FALSE(s.loss_since(mark));  // nothing expected since
    s.on_packet(t, 12, 0, 100, true);  // the retransmission fills the hole
    for (std::int64_t seq : {15, 17, 18}) s.on_packet(t, seq, 0, 100, false);
    EXPECT_EQ(s.lost(), 1);  // 16
    ASSERT_TRUE(s.loss_since(mark));
    EXPECT_DOUBLE_EQ(*s.loss_since(mark), 0.0);  // four expected, four came (one of them late)
    s.on_packet(t, 9, 0, 100, false);  // from before the first: the range grows
    EXPECT_EQ(s.expected(), 10);
}
