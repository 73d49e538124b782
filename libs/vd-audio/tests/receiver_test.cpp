#include "vd_audio/receiver.hpp"

#include "support.hpp"

#include <gtest/gtest.h>

namespace {

using namespace vd_audio;
using namespace vd_audio::receiver;
using vd_audio_test::LogCapture;
using vd_audio_test::SoundPackets;

constexpr Ticks t0 = 1000 * ticks_per_second;
constexpr Ticks tick_ms = ticks_per_ms;

struct Fixture {
    Receiver receiver{ClockRatio{}, t0, libopus::sound};
    SoundPackets packets;

    ReceiveOutcome receive(std::uint32_t sequence, Ticks now, std::uint64_t sender = 0) {
        return receiver.receive(packets.make(sequence, now), sender, now);
    }
    std::size_t fill() { return receiver.jitter()->with([](jitter::JitterBuffer& b) { return b.fill(); }); }
    // Frames pushed since the last call: what the buffer holds more, and what
    // it cut at once.
    std::size_t pushed() {
        return receiver.jitter()->with([&](jitter::JitterBuffer& b) {
            const std::size_t now = b.fill() + b.take_stats().trimmed;
            const std::size_t delta = now - seen;
            seen = b.fill();
            return delta;
        });
    }
    std::size_t seen = 0;
    bool priming() { return receiver.jitter()->with([](jitter::JitterBuffer& b) { return b.priming(); }); }
};

TEST(Receiver, the_first_packet_is_played_at_once_into_a_priming_buffer) {
    Fixture f;
    EXPECT_EQ(f.receive(0, t0), ReceiveOutcome::Played);
    EXPECT_EQ(f.fill(), 480u);
    EXPECT_TRUE(f.priming());
    EXPECT_EQ(f.receiver.last_packet_at(), t0);
}

TEST(Receiver, gaps_duplicates_and_restarts_by_sequence) {
    struct Step {
        std::uint32_t sequence;
        ReceiveOutcome outcome;
        std::size_t frames_pushed;  // concealed and decoded
    };
    struct Case {
        const char* name;
        std::vector<Step> steps;
        std::uint64_t lost, late;
    } cases[] = {
        {"in order", {{8, ReceiveOutcome::Played, 480}, {9, ReceiveOutcome::Played, 480}}, 0, 0},
        {"7 after 8, then 8 again", {{8, ReceiveOutcome::Played, 480}, {7, ReceiveOutcome::Late, 0},
                                     {8, ReceiveOutcome::Late, 0}, {9, ReceiveOutcome::Played, 480}}, 0, 2},
        {"10 then 14: three packets concealed before 14", {{10, ReceiveOutcome::Played, 480},
                                                           {14, ReceiveOutcome::Played, 4 * 480}}, 3, 0},
        {"10 then 21: ten concealed", {{10, ReceiveOutcome::Played, 480}, {21, ReceiveOutcome::Played, 11 * 480}}, 10, 0},
        {"10 then 30: only counted", {{10, ReceiveOutcome::Played, 480}, {30, ReceiveOutcome::Played, 480}}, 19, 0},
        {"5 after 100 started over, then 4 is late", {{100, ReceiveOutcome::Played, 480}, {5, ReceiveOutcome::Played, 480},
                                                      {4, ReceiveOutcome::Late, 0}}, 0, 1},
        {"50 back is still late", {{100, ReceiveOutcome::Played, 480}, {51, ReceiveOutcome::Late, 0}}, 0, 1},
        {"wrapping", {{0xFFFFFFFE, ReceiveOutcome::Played, 480}, {0xFFFFFFFF, ReceiveOutcome::Played, 480},
                      {0, ReceiveOutcome::Played, 480}, {1, ReceiveOutcome::Played, 480}}, 0, 0},
        {"a jump of 65535", {{1, ReceiveOutcome::Played, 480}, {65536, ReceiveOutcome::Played, 480}}, 65534, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        LogCapture log;
        Fixture f;
        Ticks now = t0;
        for (const auto& s : c.steps) {
            SCOPED_TRACE(s.sequence);
            EXPECT_EQ(f.receive(s.sequence, now), s.outcome);
            EXPECT_EQ(f.pushed(), s.frames_pushed);
            now += 10 * tick_ms;
        }
        auto stats = f.receiver.take_stats(now);
        EXPECT_EQ(stats.lost, c.lost);
        EXPECT_EQ(stats.late, c.late);
        if (std::string_view{c.name}.starts_with("5 after")) {
            EXPECT_TRUE(log.has("sound: the sender started over (packet 5 after 100)"));
        }
    }
}

TEST(Receiver, packets_that_are_not_of_this_stream_change_nothing) {
    Fixture f;
    auto good = f.packets.make(0, t0);
    std::vector<std::uint8_t> fifteen(good.begin(), good.begin() + 15);
    auto version_2 = good;
    version_2[0] = 2;
    auto mic = f.packets.make(0, t0, 1);
    for (const auto& bad : {fifteen, version_2, mic, std::vector<std::uint8_t>{}}) {
        EXPECT_EQ(f.receiver.receive(bad, 0, t0), ReceiveOutcome::NotMine);
    }
    EXPECT_EQ(f.receiver.last_packet_at(), std::nullopt);
    EXPECT_EQ(f.fill(), 0u);
    EXPECT_EQ(f.receiver.take_stats(t0).packets, 0u);
}

TEST(Receiver, another_sender_takes_over_only_after_300_ms_of_quiet) {
    Fixture f;
    f.receive(0, t0);
    f.receive(1, t0 + 10 * tick_ms);
    ASSERT_EQ(f.fill(), 960u);
    EXPECT_EQ(f.receive(50, t0 + 110 * tick_ms, 9), ReceiveOutcome::OtherSender);
    EXPECT_EQ(f.fill(), 960u);
    EXPECT_EQ(f.receive(50, t0 + 10 * tick_ms + 299 * tick_ms, 9), ReceiveOutcome::OtherSender);
    // Half a second after sender 0's last packet: sender 9 is current, the buffer starts again.
    EXPECT_EQ(f.receive(50, t0 + 510 * tick_ms, 9), ReceiveOutcome::Played);
    EXPECT_EQ(f.fill(), 480u);
    EXPECT_TRUE(f.priming());
    // Sender 0 is now the other one; back later, it resumes its old sequence.
    EXPECT_EQ(f.receive(2, t0 + 520 * tick_ms, 0), ReceiveOutcome::OtherSender);
    EXPECT_EQ(f.receive(1, t0 + 900 * tick_ms, 0), ReceiveOutcome::Late);
}

TEST(Receiver, bad_payloads_are_counted_and_concealed_audio_still_plays) {
    LogCapture log;
    Fixture f;
    f.receive(0, t0);
    const std::uint8_t corrupt[] = {0x03, 0x00};
    // Packets 1 and 2 lost, 3 does not decode: the concealment of 1 and 2 is pushed.
    EXPECT_EQ(f.receiver.receive(SoundPackets::with_payload(3, {corrupt, corrupt + 2}), 0, t0 + 30 * tick_ms),
              ReceiveOutcome::DecodeFailed);
    EXPECT_EQ(f.pushed(), 480u + 2 * 480);
    EXPECT_EQ(f.receiver.receive(SoundPackets::with_payload(4, {}), 0, t0 + 40 * tick_ms), ReceiveOutcome::DecodeFailed);
    EXPECT_EQ(f.receive(5, t0 + 50 * tick_ms), ReceiveOutcome::Played);
    EXPECT_TRUE(log.has("sound: can't decode packet 3: Opus decode: invalid packet (-4)"));
    EXPECT_TRUE(log.has("sound: can't decode packet 4: empty Opus packet"));
    auto stats = f.receiver.take_stats(t0 + 60 * tick_ms);
    EXPECT_EQ(stats.packets, 2u);
    EXPECT_EQ(stats.decode_errors, 2u);
    EXPECT_EQ(stats.lost, 2u);
    EXPECT_NE(to_text(stats).find(" decode errors=2"), std::string::npos);
}

TEST(Receiver, ten_concealed_packets_and_one_of_120_ms_fit_one_push) {
    // A decoder standing in for libopus that makes the longest packet there is.
    struct Longest final : libopus::AudioDecoder {
        std::expected<void, std::string> decode(std::span<const std::uint8_t>, std::vector<float>& out) override {
            out.insert(out.end(), 2 * libopus::max_packet_frames, 0.5f);
            return {};
        }
        std::expected<void, std::string> conceal(std::size_t samples, std::vector<float>& out) override {
            out.insert(out.end(), samples, 0.1f);
            return {};
        }
    };
    Receiver r{ClockRatio{}, t0, libopus::sound, [] {
                   return std::expected<std::unique_ptr<libopus::AudioDecoder>, std::string>{std::make_unique<Longest>()};
               }};
    r.receive(SoundPackets::with_payload(0, {1}), 0, t0);
    const std::size_t before = r.jitter()->with([](jitter::JitterBuffer& b) { return b.fill(); });
    // Past the start, so nothing is cut as a burst.
    r.receive(SoundPackets::with_payload(11, {1}), 0, t0 + 10 * tick_ms);
    EXPECT_EQ(r.jitter()->with([](jitter::JitterBuffer& b) { return b.fill(); }) - before,
              10 * 480 + libopus::max_packet_frames);
}

TEST(Receiver, a_decoder_that_cannot_be_made_is_tried_again_with_the_next_packet) {
    LogCapture log;
    int calls = 0;
    Receiver r{ClockRatio{}, t0, libopus::sound, [&]() -> std::expected<std::unique_ptr<libopus::AudioDecoder>, std::string> {
                   if (++calls == 1) return std::unexpected(std::string{"Opus decoder: allocation failed (-7)"});
                   return sound_decoder();
               }};
    SoundPackets packets;
    EXPECT_EQ(r.receive(packets.make(0, t0), 0, t0), ReceiveOutcome::NoDecoder);
    EXPECT_TRUE(log.has("sound: Opus decoder unavailable: Opus decoder: allocation failed (-7)"));
    EXPECT_EQ(r.receive(packets.make(1, t0), 0, t0), ReceiveOutcome::Played);
    EXPECT_EQ(calls, 2);
}

TEST(Receiver, transit_is_recorded_only_within_a_second_either_way) {
    struct Case {
        const char* name;
        Ticks capture;  // received at t0
        bool recorded;
        double ms;
    } cases[] = {
        {"20 ms on one clock", t0 - 20 * tick_ms, true, 20.0},
        {"the host's clock 30 ms ahead of ours", t0 + 30 * tick_ms, true, -30.0},
        {"2 s: two machines' clocks", t0 - 2 * ticks_per_second, false, 0},
        {"1 s exactly", t0 - ticks_per_second, false, 0},
        {"the host's clock far ahead", t0 + 5000 * ticks_per_second, false, 0},
        {"a hostile capture time", UINT64_MAX, false, 0},
        {"capture time zero", 0, false, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Fixture f;
        EXPECT_EQ(f.receiver.receive(f.packets.make(0, c.capture), 0, t0), ReceiveOutcome::Played);
        auto stats = f.receiver.take_stats(t0);
        ASSERT_EQ(stats.transit.has_value(), c.recorded);
        if (c.recorded) {
            EXPECT_NEAR(stats.transit->avg_ms, c.ms, 1e-9);
            EXPECT_NE(to_text(stats).find(" transit avg="), std::string::npos);
        } else {
            EXPECT_EQ(to_text(stats).find("transit"), std::string::npos);
        }
    }
}

TEST(Receiver, the_statistics_line_is_logged_every_10_s_and_starts_a_new_interval) {
    LogCapture log;
    Fixture f;
    Ticks now = t0;
    std::uint32_t seq = 0;
    // 1000 packets in the first 10 s; the 1001st, at 10 s, brings the line.
    for (; now < t0 + 10 * ticks_per_second; now += 10 * tick_ms) {
        if (seq == 5) ++seq;  // one lost
        f.receiver.receive(f.packets.make(seq++, now - 15 * tick_ms), 0, now);
        f.receiver.jitter()->with([](jitter::JitterBuffer& b) {
            std::vector<float> out(960);
            b.pull(out);
        });
    }
    EXPECT_FALSE(log.has_prefix("sound: "));
    f.receiver.receive(f.packets.make(seq++, now - 15 * tick_ms), 0, now);
    const auto lines = log.lines();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_TRUE(lines[0].starts_with("sound: 1001 packets/10s lost=1 late=0 buffer target=")) << lines[0];
    EXPECT_TRUE(lines[0].ends_with(" transit avg=15.0 min=15.0 max=15.0ms")) << lines[0];
    EXPECT_EQ(lines[0].find("decode errors"), std::string::npos);
    EXPECT_EQ(f.receiver.take_stats(now).packets, 0u);
}

TEST(Receiver, the_statistics_line_in_full) {
    ReceiverStats s{"sound", 9.5, 950, 3, 2, 0, 15, 14.25, 10.04, 5, 1, 12, Transit{2.25, 1.0, 4.44}};
    EXPECT_EQ(to_text(s),
              "sound: 950 packets/10s lost=3 late=2 buffer target=15ms fill avg=14.2 min=10.0ms underruns=1 trimmed=5ms"
              " transit avg=2.2 min=1.0 max=4.4ms");
    s.decode_errors = 4;
    s.transit.reset();
    s.seconds = 10.4;
    EXPECT_EQ(to_text(s),
              "sound: 950 packets/10s lost=3 late=2 buffer target=15ms fill avg=14.2 min=10.0ms underruns=1 trimmed=5ms"
              " decode errors=4");
}

}  // namespace
