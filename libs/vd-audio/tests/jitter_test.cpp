#include "vd_audio/jitter.hpp"

#include "signals.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <random>

namespace {

using namespace vd_audio::jitter;
using vd_audio_test::sine;

constexpr std::uint64_t ms = 1'000'000;  // the buffer's times are nanoseconds

std::vector<float> constant(std::size_t frames, std::size_t channels, float value = 0.25f) {
    return std::vector<float>(frames * channels, value);
}
// Frame i carries i + 1 on every channel, so what comes out tells which frames survived.
std::vector<float> numbered(std::size_t frames, std::size_t channels) {
    std::vector<float> out(frames * channels);
    for (std::size_t i = 0; i < out.size(); ++i) out[i] = static_cast<float>(i / channels + 1);
    return out;
}
std::vector<float> pull(JitterBuffer& b, std::size_t samples) {
    std::vector<float> out(samples, -1.0f);
    b.pull(out);
    return out;
}
bool all_zero(std::span<const float> s) {
    return std::all_of(s.begin(), s.end(), [](float v) { return v == 0.0f; });
}

TEST(Jitter, a_new_stereo_buffer_primes_to_its_start_target) {
    JitterBuffer b{2, 0};
    b.push(constant(480, 2), 0);
    EXPECT_TRUE(all_zero(pull(b, 960)));  // priming: 480 < 720
    EXPECT_TRUE(b.priming());
    EXPECT_EQ(b.fill(), 480u);
    b.push(constant(480, 2), 10 * ms);
    EXPECT_FALSE(b.priming());
    EXPECT_EQ(b.fill(), 960u);  // not more than 720 + 240: nothing cut
    EXPECT_EQ(b.take_stats().underruns, 0u);
}

TEST(Jitter, a_burst_right_as_playback_starts_is_cut_on_stereo_only) {
    JitterBuffer stereo{2, 0};
    stereo.push(constant(2000, 2), 0);
    EXPECT_EQ(stereo.fill(), 720u);
    EXPECT_EQ(stereo.take_stats().trimmed, 1280u);

    JitterBuffer mono{1, 0};
    mono.push(constant(2000, 1), 0);
    EXPECT_EQ(mono.fill(), 2000u);
    EXPECT_EQ(mono.take_stats().trimmed, 0u);

    // A burst more than 5 ms after priming ended is kept.
    JitterBuffer later{2, 0};
    later.push(constant(720, 2), 0);
    later.push(constant(1280, 2), 6 * ms);
    EXPECT_EQ(later.fill(), 2000u);
}

TEST(Jitter, an_underrun_plays_what_there_is_then_silence_and_primes_again) {
    JitterBuffer b{2, 0};
    b.push(numbered(720, 2), 0);
    pull(b, 2 * 420);
    ASSERT_EQ(b.fill(), 300u);
    auto out = pull(b, 960);
    EXPECT_EQ(out[0], 421.0f);
    EXPECT_EQ(out[2 * 299], 720.0f);
    EXPECT_TRUE(all_zero(std::span{out}.subspan(2 * 300)));
    EXPECT_TRUE(b.priming());
    EXPECT_EQ(b.fill(), 0u);
    EXPECT_EQ(b.take_stats().underruns, 1u);
}

TEST(Jitter, pull_sizes_that_are_not_whole_frames) {
    JitterBuffer b{2, 0};
    b.push(numbered(720, 2), 0);
    auto out = pull(b, 481);  // 240 frames and a half
    EXPECT_EQ(out[479], 240.0f);
    EXPECT_EQ(out[480], 0.0f);
    EXPECT_EQ(b.fill(), 480u);
}

TEST(Jitter, overflow_keeps_the_newest_two_seconds) {
    JitterBuffer b{1, 0};
    b.push(numbered(95500, 1), 0);
    b.push(numbered(1000, 1), 10 * ms);
    EXPECT_EQ(b.fill(), capacity);
    EXPECT_EQ(b.take_stats().trimmed, 500u);
    auto out = pull(b, capacity);
    EXPECT_EQ(out[0], 501.0f);             // the 500 oldest went
    EXPECT_EQ(out[94999], 95500.0f);
    EXPECT_EQ(out[95000], 1.0f);           // then the new push whole

    // A push longer than the ring keeps only its tail, and that is not "trimmed":
    // those frames were never taken.
    JitterBuffer big{1, 0};
    big.push(numbered(100000, 1), 0);
    EXPECT_EQ(big.fill(), capacity);
    EXPECT_EQ(big.take_stats().trimmed, 0u);
    EXPECT_EQ(pull(big, 1)[0], 4001.0f);
}

// A steady stream: one 10 ms packet pushed and one 10 ms period pulled every
// 10 ms; `extra` may add an underrun (a pull of more than is buffered) or
// change the timing. Returns every target the buffer took, in order.
struct Stream {
    JitterBuffer b{2, 0};
    std::vector<std::size_t> targets{b.target()};

    void step(std::uint64_t t) {
        b.push(constant(480, 2), t);
        if (b.target() != targets.back()) targets.push_back(b.target());
        pull(b, 960);
    }
    void underrun() { pull(b, 2 * (b.fill() + 480)); }
};

TEST(Jitter, an_underrun_grows_the_target_only_while_packets_flow_after_the_first_3_s) {
    struct Case {
        const char* name;
        std::uint64_t underrun_at;
        std::uint64_t next_push_after;
        std::size_t target;
    } cases[] = {
        // The window that closed just after 3 s had already lowered 720 to 600.
        {"at 4 s, push 10 ms later", 4000 * ms, 10 * ms, 840},
        {"at 2 s, push 10 ms later", 2000 * ms, 10 * ms, 720},
        {"at 4 s, push 100 ms later (a pause)", 4000 * ms, 100 * ms, 600},
        {"at 4 s, push 59 ms later", 4000 * ms, 59 * ms, 840},
        {"at 4 s, push 60 ms later", 4000 * ms, 60 * ms, 600},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Stream s;
        std::uint64_t t = 0;
        for (; t <= c.underrun_at; t += 10 * ms) s.step(t);
        s.underrun();
        s.b.push(constant(480, 2), t - 10 * ms + c.next_push_after);
        EXPECT_EQ(s.b.target(), c.target);
    }
}

TEST(Jitter, underruns_with_steady_packets_grow_the_target_in_steps_up_to_100_ms) {
    Stream s;
    std::uint64_t t = 0;
    for (; t < 3500 * ms; t += 10 * ms) s.step(t);
    ASSERT_EQ(s.b.target(), 600u);
    std::vector<std::size_t> after;  // the target after each underrun's next push
    while (after.size() < 20 && t < 10000 * ms) {
        bool playing = !s.b.priming();
        if (playing) s.underrun();
        s.b.push(constant(480, 2), t);
        if (playing) after.push_back(s.b.target());
        t += 10 * ms;
    }
    ASSERT_EQ(after.size(), 20u);
    for (std::size_t k = 1; k <= after.size(); ++k) {
        EXPECT_EQ(after[k - 1], std::min<std::size_t>(600 + 240 * k, 4800)) << k << " underruns";
    }
    EXPECT_EQ(after[11], 3480u);  // twelve steps
    EXPECT_EQ(after[17], 4800u);  // eighteen reach the cap
}

TEST(Jitter, each_quiet_window_lowers_the_target_down_to_10_ms) {
    Stream s;
    std::uint64_t t = 0;
    for (; t < 30000 * ms; t += 10 * ms) {
        s.step(t);
        if (t == 4000 * ms || t == 4500 * ms) s.underrun();
    }
    // Down at the first window's end, up twice by underruns in the second
    // (which therefore does not shrink), then down 120 per window to the floor.
    EXPECT_EQ(s.targets, (std::vector<std::size_t>{720, 600, 840, 1080, 960, 840, 720, 600, 480}));
}

// A buffer kept 1500 frames deep (at push time) for a whole window: the
// window's end asks it to shed 1500 - 240 frames. The first window, which
// saw the empty start, asks for nothing.
JitterBuffer deep(float level, const std::vector<float>& last, std::uint64_t& t) {
    JitterBuffer b{2, 0};
    b.push(constant(720, 2, level), 0);
    b.push(constant(1260, 2, level), 10 * ms);
    for (t = 20 * ms; t <= 6010 * ms; t += 10 * ms) {
        pull(b, 960);
        b.push(constant(480, 2, level), t);
        if (t == 3010 * ms) {
            EXPECT_EQ(b.trim_request(), 0u);
        }
    }
    pull(b, 960);
    b.push(last, t);  // closes the second window
    return b;
}

TEST(Jitter, a_deep_window_sheds_silent_frames_first) {
    std::uint64_t t = 0;
    // Silence pushed last, but the frames at the head are not silent: the
    // first pull cuts instead.
    auto b = deep(0.25f, constant(480, 2, 0.0f), t);
    EXPECT_EQ(b.trim_request(), 1260u);
    EXPECT_EQ(b.fill(), 1980u);
    b.take_stats();
    pull(b, 960);
    EXPECT_EQ(b.take_stats().trimmed, 120u);

    // Silence at the head goes first, down to the pull size + 240.
    auto quiet = deep(0.0f, constant(480, 2, 0.001f), t);
    ASSERT_EQ(quiet.trim_request(), 1260u);
    quiet.take_stats();
    pull(quiet, 960);
    EXPECT_EQ(quiet.take_stats().trimmed, 1260u);
    EXPECT_EQ(quiet.trim_request(), 0u);
    EXPECT_EQ(quiet.fill(), 1980u - 1260 - 480);
}

TEST(Jitter, crossfaded_cuts_come_every_4800_frames_while_there_is_headroom) {
    std::uint64_t t = 0;
    auto b = deep(0.25f, constant(480, 2), t);
    b.take_stats();
    std::vector<std::size_t> cut_at;  // the pulls that cut
    for (std::size_t k = 1; k <= 100; ++k) {
        const std::size_t fill = b.fill();
        pull(b, 960);
        const auto trimmed = b.take_stats().trimmed;
        if (trimmed > 0) {
            EXPECT_EQ(trimmed, 120u);
            EXPECT_GE(fill, 480u + 120 + 480) << "pull " << k;
            cut_at.push_back(k);
        }
        t += 10 * ms;
        b.push(constant(480, 2), t);
    }
    ASSERT_EQ(cut_at.size(), 8u);
    EXPECT_EQ(cut_at[0], 1u);
    for (std::size_t i = 1; i < cut_at.size(); ++i) EXPECT_EQ(cut_at[i] - cut_at[i - 1], 10u);  // 4800 frames
    // Asked for more, but the next cut would eat into the headroom.
    EXPECT_EQ(b.trim_request(), 1260u - 8 * 120);
    EXPECT_LT(b.fill(), 480u + 120 + 480);
}

TEST(Jitter, a_cut_fades_from_the_skipped_audio_into_what_follows) {
    // Every frame pushed carries its own number (kept small, so floats stay exact).
    std::uint64_t pushed = 0;
    auto value = [](std::uint64_t k) { return 1.0f + static_cast<float>(k % 1000) / 1000.0f; };
    auto frames = [&](std::size_t n) {
        std::vector<float> s(2 * n);
        for (std::size_t i = 0; i < n; ++i) s[2 * i] = s[2 * i + 1] = value(pushed + i);
        pushed += n;
        return s;
    };
    JitterBuffer b{2, 0};
    b.push(frames(720), 0);
    b.push(frames(1260), 10 * ms);
    std::uint64_t t = 20 * ms;
    for (; t <= 6020 * ms; t += 10 * ms) {
        pull(b, 960);
        b.push(frames(480), t);
    }
    ASSERT_EQ(b.trim_request(), 1260u);
    const std::uint64_t head = pushed - b.fill();  // frames leave only at the head
    auto out = pull(b, 960);
    ASSERT_EQ(b.trim_request(), 1260u - 120);
    for (std::size_t i = 0; i < 480; ++i) {
        const float x = (static_cast<float>(i) + 0.5f) / 240.0f;
        // Both from the audio as it was before the cut: the overlapping
        // ranges are read before they are written.
        const float expected = i < 240 ? value(head + 120 + i) * x + value(head + i) * (1.0f - x) : value(head + 120 + i);
        ASSERT_FLOAT_EQ(out[2 * i], expected) << i;
        ASSERT_FLOAT_EQ(out[2 * i + 1], expected) << i;
    }
}

TEST(Jitter, a_sine_stays_continuous_across_crossfaded_cuts) {
    // 1 kHz: a 120-frame cut skips 2.5 periods and lands in antiphase, the
    // worst case for a cut without a crossfade. Sampled half a frame off its
    // zero crossings, so no frame is silent and only cuts shed audio.
    std::size_t next_frame = 0;
    auto tone = [&](std::size_t frames) {
        std::vector<float> s(frames * 2);
        for (std::size_t i = 0; i < s.size(); ++i) {
            const double k = static_cast<double>(next_frame + i / 2) + 0.5;
            s[i] = static_cast<float>(0.5 * std::sin(2 * std::numbers::pi * 1000 * k / 48000));
        }
        next_frame += frames;
        return s;
    };
    JitterBuffer b{2, 0};
    b.push(tone(720), 0);
    b.push(tone(1260), 10 * ms);
    // Pulled as a device does, 256 frames every 5.33 ms, so the cuts fall at
    // every phase of the tone.
    std::vector<float> heard;
    std::uint64_t trimmed = 0;
    std::uint64_t push_at = 20 * ms;
    for (std::uint64_t t = 20 * ms; t <= 7500 * ms; t += 5'333'333) {
        for (; push_at <= t; push_at += 10 * ms) b.push(tone(480), push_at);
        auto out = pull(b, 512);
        heard.insert(heard.end(), out.begin(), out.end());
        trimmed += b.take_stats().trimmed;
    }
    ASSERT_GE(trimmed, 4u * 120);  // several cuts happened
    // The sine's own steepest step is 2 pi 1000 / 48000 x 0.5 = 0.065.
    float worst = 0;
    for (std::size_t i = 2; i < heard.size(); i += 2) worst = std::max(worst, std::fabs(heard[i] - heard[i - 2]));
    EXPECT_LT(worst, 0.075f);
}

TEST(Jitter, a_reset_keeps_the_statistics_and_the_window_and_starts_a_new_stream) {
    Stream s;
    std::uint64_t t = 0;
    for (; t <= 4000 * ms; t += 10 * ms) s.step(t);
    ASSERT_EQ(s.b.target(), 600u);
    s.b.reset();
    EXPECT_EQ(s.b.target(), 720u);
    EXPECT_TRUE(s.b.priming());
    EXPECT_EQ(s.b.fill(), 0u);
    for (; t <= 4500 * ms; t += 10 * ms) s.step(t);
    // 0.5 s after the push that now counts as the first: no growth.
    s.underrun();
    s.b.push(constant(480, 2), t);
    EXPECT_EQ(s.b.target(), 720u);
    // The pulls from before the reset are still counted.
    EXPECT_EQ(s.b.take_stats().pulls, 452u);
    // The window that began at 3.01 s still ends just after 6.01 s.
    for (t += 10 * ms; t <= 6010 * ms; t += 10 * ms) s.step(t);
    EXPECT_EQ(s.b.target(), 720u);
    s.step(t);
    EXPECT_EQ(s.b.target(), 600u);
}

// Packets sent every 10 ms arrive late by up to `jitter`, some never, some
// twice; the output pulls 256 frames every 5.33 ms. Whatever happens, every
// frame taken is either still buffered, played or trimmed.
TEST(Jitter, fill_accounting_holds_under_jitter_loss_and_duplicates) {
    struct Case {
        const char* name;
        std::uint64_t jitter;
        double loss, duplicates;
        std::size_t push_frames;
    } cases[] = {
        {"steady", 0, 0, 0, 480},
        {"20 ms jitter", 20 * ms, 0, 0, 480},
        {"60 ms jitter, 5% lost, 5% twice", 60 * ms, 0.05, 0.05, 480},
        {"bursts of 120 ms packets", 150 * ms, 0.02, 0.1, 5760},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::mt19937_64 rng{42};
        std::uniform_real_distribution<double> u{0, 1};
        std::vector<std::uint64_t> arrivals;
        const std::uint64_t packet_ns = c.push_frames * 1'000'000'000 / 48000;
        for (std::uint64_t sent = 0; sent < 20'000 * ms; sent += packet_ns) {
            if (u(rng) < c.loss) continue;
            arrivals.push_back(sent + static_cast<std::uint64_t>(u(rng) * static_cast<double>(c.jitter)));
            if (u(rng) < c.duplicates) arrivals.push_back(arrivals.back() + 1 * ms);
        }
        std::sort(arrivals.begin(), arrivals.end());

        JitterBuffer b{2, 0};
        const auto packet = constant(c.push_frames, 2);
        std::uint64_t taken = 0, played = 0, trimmed = 0, max_target = 0;
        std::vector<float> out(512);
        std::size_t next = 0;
        for (std::uint64_t pull_at = 0; pull_at < 20'000 * ms; pull_at += 5'333'333) {
            for (; next < arrivals.size() && arrivals[next] <= pull_at; ++next) {
                b.push(packet, arrivals[next]);
                taken += c.push_frames;
            }
            b.pull(out);
            for (std::size_t i = 0; i < out.size(); i += 2) played += out[i] != 0.0f;
            trimmed += b.take_stats().trimmed;
            ASSERT_EQ(taken - played - trimmed, b.fill());
            ASSERT_LE(b.fill(), capacity);
            max_target = std::max<std::uint64_t>(max_target, b.target());
        }
        EXPECT_GE(b.target(), 480u);
        EXPECT_LE(max_target, 4800u);
        EXPECT_GT(played, 0u);
    }
}

}  // namespace
