/*
 * Checks the generated microphone signal: which 10 ms blocks a call to make() returns, where the
 * beeps lie, and what happens after a stall. Most tests hand in the time themselves and never
 * wait. The thread test runs the real loop into a sender on a simulated clock and reads the
 * packets back once the thread has ended.
 */
#include "vd_audio/devices/test_signal.hpp"

#include "support.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <numbers>
#include <thread>

namespace {

using namespace vd_audio;
using vd_audio::devices::capture::TestSignal;
using vd_audio_test::ManualClock;

constexpr Ticks second = ticks_per_second;

TEST(TestSignal, makes_every_block_that_has_ended) {
    const Ticks start = 50 * second + 3 * ticks_per_ms;
    TestSignal signal{start};
    EXPECT_FALSE(signal.make(start + 9 * ticks_per_ms));
    auto one = signal.make(start + 10 * ticks_per_ms);
    ASSERT_TRUE(one);
    EXPECT_EQ(one->samples.size(), 480u);
    EXPECT_EQ(one->capture_time, start);
    // The blocks from 10 to 20 ms and from 20 to 30 ms have ended, so both come in one result,
    // stamped with the start of the first. The last 1 ms stays for a later call.
    auto two = signal.make(start + 31 * ticks_per_ms);
    ASSERT_TRUE(two);
    EXPECT_EQ(two->samples.size(), 960u);
    EXPECT_EQ(two->capture_time, start + 10 * ticks_per_ms);
}

TEST(TestSignal, beeps_in_the_first_10_ms_of_every_second_of_the_host_clock) {
    // Blocks start 3.5 ms before a whole second: the beep begins inside a block.
    const Ticks start = 41 * second - 35'000;
    TestSignal signal{start};
    std::vector<float> heard;
    for (Ticks now = start; heard.size() < 48000 * 2; now += 2 * ticks_per_ms) {
        if (auto b = signal.make(now)) heard.insert(heard.end(), b->samples.begin(), b->samples.end());
    }
    for (std::size_t i = 0; i < heard.size(); ++i) {
        // The sample's time in its second, in ns.
        const double t = std::fmod(1e9 - 3.5e6 + static_cast<double>(i) * 1e9 / 48000, 1e9);
        const double expected = t < 1e7 ? 0.5 * std::sin(2 * std::numbers::pi * 1000 * t / 1e9) : 0.0;
        ASSERT_NEAR(heard[i], expected, 1e-5) << i;
    }
    // 480 samples of beep a second: 312 in the block that starts before it, 168 in the next.
    std::size_t beep = 0;
    for (std::size_t i = 0; i < 48000; ++i) beep += std::fmod(1e9 - 3.5e6 + static_cast<double>(i) * 1e9 / 48000, 1e9) < 1e7;
    EXPECT_EQ(beep, 480u);
}

TEST(TestSignal, skips_past_a_stall_instead_of_making_the_missed_time_at_once) {
    const Ticks start = 10 * second;
    TestSignal signal{start};
    ASSERT_TRUE(signal.make(start + 10 * ticks_per_ms));
    // An hour asleep: only the block that ended now, not 360,000 of them.
    const Ticks later = start + 3600 * second + 10 * ticks_per_ms;
    auto after = signal.make(later);
    ASSERT_TRUE(after);
    EXPECT_EQ(after->samples.size(), 480u);
    EXPECT_EQ(after->capture_time, later - 10 * ticks_per_ms);
    // 50 ms behind is still caught up.
    auto behind = signal.make(later + 60 * ticks_per_ms);
    ASSERT_TRUE(behind);
    // Six blocks have ended since the last call, the oldest of them 50 ms ago, and none is
    // skipped.
    EXPECT_EQ(behind->samples.size(), 6u * 480);
    EXPECT_EQ(behind->capture_time, later);
}

TEST(TestSignal, its_thread_sends_contiguous_packets_on_its_clock) {
    std::atomic<bool> stop{false};
    // The loop's own sleeps move this clock, and the one that reaches 23 s sets stop, so three
    // seconds pass without real waiting.
    ManualClock clock{20 * second, &stop, 23 * second};
    std::vector<vd_proto::MediaPacket> sent;
    sender::Sender s{*sender::mic_encoder(),
                     sender::SendContext{[&](std::vector<std::uint8_t> p) { sent.push_back(*vd_proto::MediaHeader::parse(p)); },
                                         {}, 0},
                     clock, clock.now()};
    std::thread thread{[&] { devices::capture::run_test_signal(s, stop, clock); }};
    thread.join();
    // Three seconds hold 300 blocks; one fewer is allowed because stop may be seen before the last
    // is made. Reading sent without a lock is fine only after the join.
    ASSERT_GE(sent.size(), 299u);
    for (std::size_t i = 0; i < sent.size(); ++i) {
        EXPECT_EQ(sent[i].sequence, i);
        EXPECT_EQ(sent[i].timestamp, 20 * second + i * 10 * ticks_per_ms);
    }
}

// Cleared before and after, because the environment is shared with the other tests in this
// process.
TEST(TestSignal, is_chosen_by_the_presence_of_its_variable) {
    ::unsetenv("VD_MIC_TEST");
    EXPECT_FALSE(devices::capture::test_signal_enabled());
    ::setenv("VD_MIC_TEST", "", 1);
    EXPECT_TRUE(devices::capture::test_signal_enabled());
    ::unsetenv("VD_MIC_TEST");
}

}  // namespace
