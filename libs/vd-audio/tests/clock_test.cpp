/*
 * Checks the arithmetic between clock ticks and nanoseconds, with its limits, then that the real
 * host clock does not wake a sleeper early.
 */
#include "vd_audio/clock.hpp"

#include <gtest/gtest.h>

namespace {

using namespace vd_audio;

TEST(ClockRatio, converts_ticks_and_nanoseconds_and_saturates) {
    struct Case {
        ClockRatio ratio;
        Ticks ticks;
        std::uint64_t ns;
    } cases[] = {
        {{100, 1}, 100'000, 10'000'000},           // 10 ms
        {{0, 0}, 1234, 1234},                      // a zero counts as 1
        {{1, 0}, 1234, 1234},
        {{3, 2}, 1000, 1500},
        {{100, 1}, UINT64_MAX / 10, UINT64_MAX},  // far past the largest time
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.ratio.to_ns(c.ticks), c.ns) << c.ticks;
    }
    EXPECT_EQ(ClockRatio{}.from_ns(10'000'000), 100'000u);
    EXPECT_EQ(ClockRatio{}.elapsed_ns(5, 10), 0u);  // backwards
    // Later time first, then the earlier: five ticks at the default ratio of 100 ns each.
    EXPECT_EQ(ClockRatio{}.elapsed_ns(10, 5), 500u);
    EXPECT_EQ(ticks_to_ns(UINT64_MAX), UINT64_MAX);
}

TEST(HostClock, moves_forward_and_sleeps_until_a_deadline) {
    const auto& clock = devices::system_clock();
    const Ticks a = clock.now();
    clock.sleep_until(a + 2 * ticks_per_ms);
    // Only a lower bound, since the scheduler may wake the thread well after the deadline.
    EXPECT_GE(clock.now(), a + 2 * ticks_per_ms);
    clock.sleep_until(a);  // passed: returns at once
}

}  // namespace
