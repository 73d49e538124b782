#include "scene.hpp"

#include <gtest/gtest.h>

namespace {

using namespace vd_audio;
using vd_audio_test::run_sound_scene;
using vd_audio_test::SceneNetwork;

constexpr Ticks ms = ticks_per_ms;

TEST(SoundPath, the_test_signal_arrives_as_beeps_with_their_delay) {
    struct Case {
        const char* name;
        SceneNetwork net;
        double min_ms, max_ms;  // the delays the analysis may report
    } cases[] = {
        // The block (10 ms) and the signal's 2 ms step, the network, the codec and the buffer's 15 ms.
        {"5 ms away, no jitter", {5 * ms, 0, 0, 1}, 20, 50},
        {"5 ms away, 20 ms jitter", {5 * ms, 20 * ms, 0, 2}, 20, 120},
        {"5 ms away, 20 ms jitter, 2% lost", {5 * ms, 20 * ms, 0.02, 3}, 20, 150},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // From 0.3 s before a whole second of the host clock, for ten beeps.
        auto r = run_sound_scene(100 * ticks_per_second - 300 * ms, 10'200 * ms, c.net);
        SCOPED_TRACE(sound::to_text(r.beeps));
        SCOPED_TRACE(receiver::to_text(r.stats));
        EXPECT_GE(r.beeps.beeps, c.net.loss > 0 ? 9u : 10u);
        EXPECT_LE(r.beeps.beeps, 10u);
        EXPECT_GE(r.beeps.delay_min, c.min_ms);
        EXPECT_LE(r.beeps.delay_max, c.max_ms);
        EXPECT_NEAR(r.beeps.ratio_avg, 1.0, 0.05);
        // 10.2 s of 10 ms packets, less the losses and the last few in flight.
        EXPECT_GE(r.stats.packets, c.net.loss > 0 ? 980u : 1010u);
        EXPECT_EQ(r.stats.late, 0u);
    }
}

}  // namespace
