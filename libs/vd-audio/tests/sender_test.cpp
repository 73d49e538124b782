#include "vd_audio/sender.hpp"

#include "support.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace {

using namespace vd_audio;
using namespace vd_audio::sender;
using vd_audio_test::LogCapture;
using vd_audio_test::ManualClock;
using vd_audio_test::sine;

constexpr Ticks t0 = 1000 * ticks_per_second;
constexpr Ticks tick_ms = ticks_per_ms;

struct Fixture {
    ManualClock clock{t0};
    std::vector<vd_proto::MediaPacket> sent;
    std::vector<float> levels;
    Sender sender{*mic_encoder(),
                  SendContext{[this](std::vector<std::uint8_t> p) { sent.push_back(*vd_proto::MediaHeader::parse(p)); },
                              [this](float peak) { levels.push_back(peak); }, t0 - ticks_per_second},
                  clock, t0};
};

TEST(Sender, frames_wait_for_their_samples_and_keep_the_first_capture_time) {
    Fixture f;
    f.sender.push_samples(sine(300, 1, 440, 0.3f), t0);
    EXPECT_TRUE(f.sent.empty());
    // 300 frames are 6.25 ms: the next device packet was captured right after.
    f.sender.push_samples(sine(300, 1, 440, 0.3f, 300), t0 + 62'500);
    ASSERT_EQ(f.sent.size(), 1u);
    EXPECT_EQ(f.sent[0].timestamp, t0);
    // 120 samples wait; the next frame starts with them, 480 frames after the first.
    f.sender.push_samples(sine(360, 1, 440, 0.3f, 600), t0 + 125'000);
    ASSERT_EQ(f.sent.size(), 2u);
    EXPECT_EQ(f.sent[1].timestamp, t0 + 100'000);
}

TEST(Sender, packets_carry_the_mic_stream_480_frames_and_numbers_from_0) {
    Fixture f;
    for (int i = 0; i < 5; ++i) f.sender.push_samples(sine(480, 1, 440, 0.3f, i * 480), t0 + i * 10 * tick_ms);
    // Two frames in one call.
    f.sender.push_samples(sine(960, 1, 440, 0.3f, 2400), t0 + 50 * tick_ms);
    ASSERT_EQ(f.sent.size(), 7u);
    for (std::uint32_t i = 0; i < 7; ++i) {
        EXPECT_EQ(f.sent[i].stream, 1);
        EXPECT_EQ(f.sent[i].frames, 480);
        EXPECT_EQ(f.sent[i].sequence, i);
        EXPECT_EQ(f.sent[i].timestamp, t0 + i * 10 * tick_ms);
        EXPECT_FALSE(f.sent[i].payload.empty());
    }
}

TEST(Sender, a_frame_that_does_not_encode_is_lost_without_using_a_number) {
    LogCapture log;
    ManualClock clock{t0};
    int sent = 0;
    // A stereo encoder behind the mono stream refuses every mono frame.
    Sender s{*libopus::Encoder::create(libopus::sound), SendContext{[&](std::vector<std::uint8_t>) { ++sent; }, {}, 0},
             clock, t0};
    s.push_samples(sine(960, 1, 440, 0.3f), t0);
    EXPECT_EQ(sent, 0);
    EXPECT_EQ(s.encode_errors(), 2u);
    EXPECT_TRUE(log.has("mic: can't encode a frame: a frame is 960 samples, got 480"));
}

TEST(Sender, the_level_is_the_peak_of_100_ms_at_most_every_100_ms) {
    Fixture f;
    Ticks capture = t0;
    auto frame = [&](float peak_at_10) {
        std::vector<float> s(480, 0.1f);
        s[10] = peak_at_10;
        f.sender.push_samples(s, capture);
        capture += 10 * tick_ms;
    };
    for (int i = 0; i < 9; ++i) frame(i == 3 ? -0.75f : 0.2f);
    EXPECT_TRUE(f.levels.empty());
    frame(0.2f);  // the tenth frame
    EXPECT_EQ(f.levels, std::vector<float>{0.75f});
    // The next ten frames end within 100 ms of that event: dropped, not delayed.
    f.clock.advance(99 * tick_ms);
    for (int i = 0; i < 10; ++i) frame(0.5f);
    EXPECT_EQ(f.levels.size(), 1u);
    f.clock.advance(100 * tick_ms);
    for (int i = 0; i < 10; ++i) frame(0.3f);
    EXPECT_EQ(f.levels, (std::vector<float>{0.75f, 0.3f}));
}

TEST(Sender, not_a_number_is_passed_over_in_the_peak) {
    Fixture f;
    std::vector<float> s(4800, std::numeric_limits<float>::quiet_NaN());
    s[1234] = -0.5f;
    f.sender.push_samples(s, t0);
    EXPECT_EQ(f.levels, std::vector<float>{0.5f});
}

TEST(Sender, without_a_sink_the_levels_and_the_statistics_go_on) {
    LogCapture log;
    ManualClock clock{t0};
    std::vector<float> levels;
    Sender s{*mic_encoder(), SendContext{{}, [&](float l) { levels.push_back(l); }, 0}, clock, t0};
    Ticks capture = t0;
    // 11 s of frames, each handed over 12 ms after its first sample (2 ms
    // after it was complete), one of them 15 ms late.
    for (int i = 0; i < 1100; ++i) {
        clock.sleep_until(capture + 12 * tick_ms + (i == 500 ? 15 * tick_ms : 0));
        s.push_samples(std::vector<float>(480, 0.25f), capture);
        capture += 10 * tick_ms;
    }
    EXPECT_GT(levels.size(), 100u);
    // Reported with the first packet more than 10 s after the start.
    const auto lines = log.lines();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0], "mic: sent 1000 packets/10s, ready→sent avg 2.0 max 17.0 ms");
}

}  // namespace
