// The player on a real sound server of the test's own: the host's sound
// plays on the default output, follows a new default, survives the device
// and the server going away; and on a fake device layer, the opens that
// fail, hang or die.
#include "vd_audio/devices/playback.hpp"
#include "vd_audio/devices/pulse.hpp"

#include "fake_backend.hpp"
#include "support.hpp"

#include <vd_testsupport/eventually.hpp>
#include <vd_testsupport/pulse_server.hpp>

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <sstream>
#include <thread>

namespace {

using namespace vd_audio;
using namespace vd_audio::devices;
using playback::Player;
using vd_audio_test::LogCapture;
using vd_testsupport::eventually;
using namespace std::chrono_literals;

// The host's side: a stereo tone, left louder than right, one packet every 10 ms.
class Host {
public:
    Host(Player& player, const Clock& clock) : player_(player), clock_(clock) {}
    void play_for(std::chrono::milliseconds length) {
        const auto end = std::chrono::steady_clock::now() + length;
        auto next = std::chrono::steady_clock::now();
        while (std::chrono::steady_clock::now() < end) {
            std::vector<float> frame(960);
            for (std::size_t f = 0; f < 480; ++f) {
                const float s = static_cast<float>(std::sin(2 * std::numbers::pi * 440 * static_cast<double>(frame_ + f) / 48000));
                frame[2 * f] = 0.4f * s;
                frame[2 * f + 1] = 0.2f * s;
            }
            frame_ += 480;
            auto payload = encoder_.encode(frame);
            player_.push_packet(vd_proto::MediaHeader::encode({2, 480, sequence_++, clock_.now(), std::move(*payload)}));
            next += 10ms;
            std::this_thread::sleep_until(next);
        }
    }

private:
    Player& player_;
    const Clock& clock_;
    libopus::Encoder encoder_ = std::move(*libopus::Encoder::create(libopus::sound));
    std::size_t frame_ = 0;
    std::uint32_t sequence_ = 0;
};

struct Levels {
    double left = 0, right = 0;
};

// The loudness of each channel in a raw stereo float recording, past its first half second.
Levels levels_of(const std::string& raw) {
    std::vector<float> s(raw.size() / sizeof(float));
    std::memcpy(s.data(), raw.data(), s.size() * sizeof(float));
    double l = 0, r = 0;
    std::size_t n = 0;
    for (std::size_t f = 24000; f + 1 < s.size() / 2; ++f, ++n) {
        l += s[2 * f] * s[2 * f];
        r += s[2 * f + 1] * s[2 * f + 1];
    }
    if (n == 0) return {};
    return {std::sqrt(l / static_cast<double>(n)), std::sqrt(r / static_cast<double>(n))};
}

int count(const LogCapture& log, const std::string& prefix) {
    auto lines = log.lines();
    return static_cast<int>(
        std::count_if(lines.begin(), lines.end(), [&](const std::string& l) { return l.starts_with(prefix); }));
}

TEST(Playback, plays_left_and_right_on_the_default_output_and_follows_it) {
    vd_testsupport::PulseServer server;
    LogCapture log;
    auto player = Player::start(false, pulse::open(server.address()), system_clock());
    Host host{player, system_clock()};

    // The recording goes to its standard output, which the test keeps.
    auto parec = server.tool({"parec", "--device=out1.monitor", "--raw", "--format=float32le", "--rate=48000",
                              "--channels=2", "--latency-msec=10"});
    ASSERT_TRUE(eventually([&] { return !parec.output().empty(); }));
    host.play_for(1500ms);
    parec.stop();
    EXPECT_TRUE(log.has_prefix("sound: playing on Out1 (native, "));
    const auto l = levels_of(parec.output());
    EXPECT_NEAR(l.left, 0.4 / std::sqrt(2.0), 0.05);
    EXPECT_NEAR(l.right / l.left, 0.5, 0.05);

    // A new default output is followed within about half a second.
    ASSERT_TRUE(server.pactl({"load-module", "module-null-sink", "sink_name=out2", "rate=48000", "sink_properties=device.description=Out2"}));
    ASSERT_TRUE(server.pactl({"set-default-sink", "out2"}));
    host.play_for(1000ms);
    EXPECT_TRUE(log.has("sound: the default output changed; following it"));
    EXPECT_TRUE(log.has_prefix("sound: playing on Out2 ("));

    // The device goes away under the stream: the stream fails and the
    // player moves on to whatever is the default now.
    auto modules = server.pactl({"list", "short", "modules"});
    ASSERT_TRUE(modules);
    std::string out2_module;
    std::istringstream lines{*modules};
    for (std::string line; std::getline(lines, line);) {
        if (line.find("sink_name=out2") != std::string::npos) out2_module = line.substr(0, line.find('\t'));
    }
    ASSERT_FALSE(out2_module.empty());
    ASSERT_TRUE(server.pactl({"unload-module", out2_module}));
    host.play_for(1500ms);
    EXPECT_TRUE(log.has_prefix("sound: the output stopped: "));
    EXPECT_TRUE(log.has("sound: the default output changed or went away; following it"));
    EXPECT_TRUE(eventually([&] { return count(log, "sound: playing on Out1 (") >= 2; }, 1s));

    player.stop();
    EXPECT_TRUE(log.has("sound: stopped (the session's sound stopped)"));
    const auto logged = log.lines();
    EXPECT_TRUE(logged.back().starts_with("sound: ") && logged.back().find(" packets/") != std::string::npos)
        << logged.back();
}

TEST(Playback, the_sound_server_going_away_and_coming_back) {
    vd_testsupport::PulseServer server;
    LogCapture log;
    auto player = Player::start(false, pulse::open(server.address()), system_clock());
    Host host{player, system_clock()};
    host.play_for(500ms);
    ASSERT_TRUE(log.has_prefix("sound: playing on Out1 ("));
    server.stop();
    host.play_for(2500ms);
    EXPECT_TRUE(log.has_prefix("sound: the output stopped: "));
    // One line says why, not one a second.
    EXPECT_EQ(count(log, "sound: can't play: "), 1);
    server.start();
    host.play_for(1500ms);
    EXPECT_EQ(count(log, "sound: playing on Out1 ("), 2);
}

TEST(Playback, an_open_that_hangs_stalls_nothing_and_a_stop_gives_it_up) {
    auto backend = std::make_shared<vd_audio_test::FakeBackend>();
    backend->behaviour = vd_audio_test::OpenBehaviour::Hang;
    LogCapture log;
    auto player = Player::start(false, backend, system_clock());
    Host host{player, system_clock()};
    const auto t0 = std::chrono::steady_clock::now();
    host.play_for(1500ms);
    // 150 packets at 10 ms: none waited for the open.
    EXPECT_LT(std::chrono::steady_clock::now() - t0, 1700ms);
    EXPECT_EQ(backend->opens.load(), 1);
    const auto t1 = std::chrono::steady_clock::now();
    player.stop();
    EXPECT_LT(std::chrono::steady_clock::now() - t1, 500ms);
    EXPECT_EQ(backend->most_open_at_once.load(), 1);
    EXPECT_EQ(backend->open_now.load(), 0);
    EXPECT_EQ(count(log, "sound: can't play: "), 0);
}

TEST(Playback, failed_opens_are_tried_once_a_second_and_said_once) {
    auto backend = std::make_shared<vd_audio_test::FakeBackend>();
    backend->behaviour = vd_audio_test::OpenBehaviour::Fail;
    LogCapture log;
    auto player = Player::start(false, backend, system_clock());
    Host host{player, system_clock()};
    host.play_for(2500ms);
    EXPECT_GE(backend->opens.load(), 2);
    EXPECT_LE(backend->opens.load(), 4);
    EXPECT_EQ(count(log, "sound: can't play: can't open Speakers: Access denied"), 1);
    backend->set_default(vd_audio::devices::Flow::Render, std::nullopt);
    host.play_for(1200ms);
    EXPECT_TRUE(log.has("sound: can't play: no output device"));
    backend->set_default(vd_audio::devices::Flow::Render, vd_audio::devices::Endpoint{"speakers", "Speakers"});
    backend->behaviour = vd_audio_test::OpenBehaviour::Succeed;
    host.play_for(1200ms);
    EXPECT_TRUE(log.has("sound: playing on Speakers (fake, 480 frames buffered)"));
    EXPECT_GT(backend->frames.load(), 0u);
}

TEST(Playback, an_output_that_dies_is_opened_again_and_silence_closes_it) {
    auto backend = std::make_shared<vd_audio_test::FakeBackend>();
    backend->behaviour = vd_audio_test::OpenBehaviour::DieSoon;
    LogCapture log;
    vd_audio_test::ManualClock clock{100 * ticks_per_second};
    auto player = Player::start(false, backend, clock);
    Host host{player, clock};
    host.play_for(800ms);
    EXPECT_TRUE(log.has("sound: the output stopped: Entity killed"));
    EXPECT_TRUE(log.has("sound: the default output changed or went away; following it"));
    backend->behaviour = vd_audio_test::OpenBehaviour::Succeed;
    host.play_for(1200ms);
    const int opens = backend->opens.load();
    // No packet for 3 s of the host clock.
    clock.advance(3100 * ticks_per_ms);
    EXPECT_TRUE(eventually([&] { return log.has("sound: stopped (no sound for 3 s)"); }, 2s));
    host.play_for(1200ms);
    EXPECT_EQ(backend->opens.load(), opens + 1);
}

TEST(Playback, test_mode_opens_no_device) {
    auto backend = std::make_shared<vd_audio_test::FakeBackend>();
    LogCapture log;
    auto player = Player::start(true, backend, system_clock());
    Host host{player, system_clock()};
    host.play_for(600ms);
    EXPECT_EQ(backend->opens.load(), 0);
    EXPECT_TRUE(log.has("sound: test mode, timing the test signal (no output device)"));
    player.stop();
    EXPECT_TRUE(log.has("sound: stopped (the session's sound stopped)"));
}

}  // namespace
