/*
 * Feeds made-up stereo sound to the beep analysis and checks which loud moments count as beeps,
 * the delay read from their place in the second, and the summary text. The later tests drive the
 * test sink, first one period at a time with the time handed in, then as a loop in its own thread
 * on a simulated clock. Jitter buffer and analysis are shared handles, so a test can look into the
 * buffer through with() while the sink holds it too.
 */
#include "vd_audio/devices/test_sink.hpp"
#include "vd_audio/sound.hpp"

#include "support.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <numbers>
#include <thread>

namespace {

using namespace vd_audio;
using namespace vd_audio::sound;
using vd_audio_test::LogCapture;
using vd_audio_test::ManualClock;

constexpr std::uint64_t second = 1'000'000'000;
constexpr std::uint64_t ms = 1'000'000;

// Stereo audio of `frames` frames, silent but for a 1 kHz beep of 10 ms
// starting at frame `at` (left at `left`, right at `right`).
std::vector<float> with_beep(std::size_t frames, std::size_t at, float left = 0.5f, float right = 0.5f) {
    std::vector<float> s(frames * 2, 0.0f);
    // 480 frames are 10 ms at 48 kHz; a beep that would run past the end is cut there.
    for (std::size_t j = 0; j < 480 && at + j < frames; ++j) {
        // From its crest, so the first frame is loud.
        const double v = std::cos(2 * std::numbers::pi * 1000 * static_cast<double>(j) / 48000);
        s[(at + j) * 2] = left * static_cast<float>(v);
        s[(at + j) * 2 + 1] = right * static_cast<float>(v);
    }
    return s;
}

// Each case is 100 ms of sound. The delay is the time since the last whole second: frame 1800 is
// 1800 / 48000 s = 37.5 ms after second 7.
TEST(BeepAnalysis, beeps_by_where_in_the_second_they_became_ready) {
    struct Case {
        const char* name;
        std::uint64_t time_ns;  // of the first frame analysed
        std::size_t beep_at;    // frame
        std::uint64_t beeps;
        double delay_ms;
    } cases[] = {
        {"37.5 ms after a whole second", 7 * second, 1800, 1, 37.5},
        {"at a whole second", 3 * second, 0, 1, 0.0},
        {"at 0.499 s", 3 * second + 499 * ms, 0, 1, 499.0},
        {"at 0.6 s: not a beep", 3 * second + 600 * ms, 0, 0, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        BeepAnalysis a{2};
        a.analyse(with_beep(4800, c.beep_at), c.time_ns);
        const auto s = a.summary();
        EXPECT_EQ(s.beeps, c.beeps);
        if (c.beeps > 0) {
            EXPECT_NEAR(s.delay_min, c.delay_ms, 1e-9);
        }
    }
}

// A loud moment need not be a beep to block the next one: the sound at 0.95 s is too late in its
// second to count, yet it hides the beep at 1.01 s. From 0.8 s to 1.0 s the hold has run out, so
// that beep counts.
TEST(BeepAnalysis, a_loud_sound_holds_the_next_detection_off_for_100_ms) {
    struct Case {
        const char* name;
        std::uint64_t first_at_ns;  // a loud moment (in the second)
        std::uint64_t beep_at_ns;   // then a beep
        std::uint64_t beeps;
    } cases[] = {
        {"a beep 50 ms after a beep", 10 * ms, 60 * ms, 1},
        {"a beep 120 ms after a beep", 10 * ms, 130 * ms, 2},
        {"a beep 60 ms after a sound at 0.95 s", 950 * ms, 1010 * ms, 0},
        {"a beep 200 ms after a sound at 0.8 s", 800 * ms, 1000 * ms, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        BeepAnalysis a{2};
        const std::size_t frames = 96000;
        std::vector<float> s(frames * 2, 0.0f);
        for (std::uint64_t at : {c.first_at_ns, c.beep_at_ns}) {
            // Multiplied before dividing, because these are whole numbers: 10 ms gives 10,000,000
            // * 48000 / 1,000,000,000 = frame 480.
            auto b = with_beep(frames, static_cast<std::size_t>(at * 48000 / second));
            // The two sounds start at least 50 ms apart and last 10 ms each, so the sum never
            // overlaps them.
            for (std::size_t i = 0; i < s.size(); ++i) s[i] += b[i];
        }
        a.analyse(s, 5 * second);
        EXPECT_EQ(a.summary().beeps, c.beeps);
    }
}

TEST(BeepAnalysis, summaries_in_text) {
    BeepAnalysis silent{2};
    silent.analyse(std::vector<float>(96000, 0.0f), 0);
    EXPECT_EQ(to_text(silent.summary()), "sound test: no beeps");

    BeepAnalysis a{2};
    // Right at half the left: 0.50. Zeros from an underrun between them are only quiet.
    a.analyse(with_beep(48000, 480, 0.5f, 0.25f), 2 * second);
    a.analyse(std::vector<float>(512, 0.0f), 3 * second - 512 / 2 * 20'833);
    a.analyse(with_beep(48000, 960, 0.5f, 0.25f), 3 * second);
    // Frames 480 and 960 are 10 and 20 ms into their seconds, hence the average of 15.
    EXPECT_EQ(to_text(a.summary()), "sound test: 2 beeps, capture→ready-to-play avg=15.0 min=10.0 max=20.0ms, right/left=0.50");
    a.reset_results();
    EXPECT_EQ(to_text(a.summary()), "sound test: no beeps");
}

TEST(BeepAnalysisDeath, no_channels_is_a_programming_error) {
    EXPECT_DEATH(BeepAnalysis{0}, "chunk size must be non-zero");
}

TEST(TestSink, pulls_256_frames_every_5_33_ms_and_does_not_catch_up_a_stall) {
    auto jitter = std::make_shared<jitter::SharedJitter>(2, 0);
    auto analysis = std::make_shared<devices::playback::SharedAnalysis>(2);
    const Ticks t0 = 100 * ticks_per_second;
    devices::playback::TestSink sink{jitter, analysis, t0};
    jitter->with([](jitter::JitterBuffer& b) { b.push(std::vector<float>(2 * 4800, 0.25f), 0); });
    const std::size_t start = jitter->with([](jitter::JitterBuffer& b) { return b.fill(); });
    Ticks wake = sink.period(t0);
    EXPECT_EQ(wake, t0 + 53'334);  // 5,333,333 ns, rounded up to a tick
    EXPECT_EQ(jitter->with([](jitter::JitterBuffer& b) { return b.fill(); }), start - 256);
    wake = sink.period(wake);
    // Two periods are 106,666.7 ticks, rounded up once. Adding the rounded 53,334 twice would give
    // 106,668, so the rounding must not pile up.
    EXPECT_EQ(wake, t0 + 106'667);
    // 60 ms late: start again from now rather than pull eleven periods at once.
    const Ticks late = wake + 600'000;
    // The late call returns its own time, and the next one counts a full period from there.
    EXPECT_EQ(sink.period(late), late);
    EXPECT_EQ(sink.period(late), late + 53'334);
}

TEST(TestSink, runs_on_its_clock_and_logs_the_summary_every_10_s) {
    LogCapture log;
    auto jitter = std::make_shared<jitter::SharedJitter>(2, 0);
    auto analysis = std::make_shared<devices::playback::SharedAnalysis>(2);
    std::atomic<bool> stop{false};
    // A sleep that reaches 121 s sets stop, so the loop covers 21 simulated seconds: room for two
    // summaries 10 s apart, not three.
    ManualClock clock{100 * ticks_per_second, &stop, 121 * ticks_per_second};
    std::thread sink{[&] { devices::playback::run_test_sink(stop, jitter, analysis, clock); }};
    sink.join();
    auto lines = log.lines();
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0], "sound test: no beeps");
    // About 48000 frames a second.
    const auto pulls = jitter->with([](jitter::JitterBuffer& b) { return b.take_stats().pulls; });
    // Pulls of 256 frames, turned into seconds, must match the simulated time to 10 ms, just under
    // two periods.
    EXPECT_NEAR(static_cast<double>(pulls) * 256 / 48000, static_cast<double>(clock.now() - 100 * ticks_per_second) / 1e7, 0.01);
}

// The environment belongs to the whole process, so the variable is cleared first in case it was
// set outside, and again at the end for later tests.
TEST(TestSink, is_chosen_by_the_presence_of_its_variable) {
    ::unsetenv("VD_SOUND_TEST");
    EXPECT_FALSE(devices::playback::sound_test_enabled());
    ::setenv("VD_SOUND_TEST", "", 1);
    EXPECT_TRUE(devices::playback::sound_test_enabled());
    ::unsetenv("VD_SOUND_TEST");
}

}  // namespace
