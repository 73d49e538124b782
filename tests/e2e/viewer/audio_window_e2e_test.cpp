// A session window's sound and microphone through a real sound server of
// the test's own, against the stand-in host: the host's stereo beep played
// on the default sink and heard on its monitor, a new default sink followed,
// the playing sink unloaded; and the microphone, a null sink's tone through
// a source made of its monitor, reaching the host while it listens and
// stopping ten seconds (on the window's manual clock) after it goes idle.

#include "sound_scene.hpp"

#include "vd_viewer/win/mic.hpp"

#include <vd_audio/devices/pulse.hpp>
#include <vd_proto/media.hpp>
#include <vd_testsupport/temp_dir.hpp>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <numbers>
#include <regex>

namespace {

using namespace std::chrono_literals;
using vd_e2e::SoundScene;

std::size_t count_in(const std::string& text, const std::string& what) {
    std::size_t n = 0;
    for (auto at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
}

TEST(SessionWindowSound, PlaysTheHostsBeepFollowsTheDefaultSinkAndStopsWhenItGoes) {
    vd_testsupport::PulseServer server;
    ASSERT_TRUE(server.pactl({"load-module", "module-null-sink", "sink_name=out2", "rate=48000", "format=float32le",
                              "channels=2", "sink_properties=device.description=Out2"}));
    auto listener = vd_audio::devices::pulse::open(server.address());

    SoundScene scene{server, {}};
    ASSERT_TRUE(scene.pump_until([&] { return scene.logged("sound: playing on Out1"); }, 20s)) << scene.log();
    EXPECT_TRUE(scene.logged("sound: playing Stand-in's sound\n"));
    // An idle null sink runs ahead of the clock, so its monitor gives less
    // than real time at first: listen long enough for two beeps.
    auto heard = vd_e2e::listen(*listener, "out1.monitor", 4s);
    EXPECT_GE(heard.beeps, 2);
    // The host sends the left channel at twice the right's level (0.5 and 0.25).
    EXPECT_NEAR(heard.left, 0.5, 0.12);
    EXPECT_NEAR(heard.right, 0.25, 0.08);

    // A new default: the player follows it at its next look, twice a second.
    scene.pump_for(200ms);
    const auto asked = std::chrono::steady_clock::now();
    ASSERT_TRUE(server.pactl({"set-default-sink", "out2"}));
    ASSERT_TRUE(scene.pump_until([&] { return scene.logged("sound: playing on Out2"); }, 5s)) << scene.log();
    const auto followed = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - asked);
    ::testing::Test::RecordProperty("followed_ms", static_cast<int>(followed.count()));
    EXPECT_LT(followed, 1500ms);
    EXPECT_TRUE(scene.logged("sound: the default output changed; following it\n"));
    heard = vd_e2e::listen(*listener, "out2.monitor", 4s);
    EXPECT_GE(heard.beeps, 2);

    // Unloading the sink it plays on ends the stream (it never moves to another).
    std::smatch m;
    const auto modules = server.pactl({"list", "short", "modules"}).value_or("");
    ASSERT_TRUE(std::regex_search(modules, m, std::regex{"(\\d+)\\s+module-null-sink\\s+sink_name=out2"})) << modules;
    ASSERT_TRUE(server.pactl({"unload-module", m[1].str()}));
    ASSERT_TRUE(scene.pump_until([&] { return scene.logged("sound: the output stopped: "); }, 5s)) << scene.log();
    EXPECT_TRUE(
        scene.pump_until([&] { return scene.logged("sound: the default output changed or went away; following it\n"); },
                         3s))
        << scene.log();
    // The server's default falls back to out1, and the sound with it.
    EXPECT_TRUE(scene.pump_until([&] { return count_in(scene.log(), "sound: playing on Out1") >= 2; }, 5s)) << scene.log();
}

TEST(SessionWindowSound, ComesBackWhenTheSoundServerRestarts) {
    vd_testsupport::PulseServer server;
    SoundScene scene{server, {}};
    ASSERT_TRUE(scene.pump_until([&] { return scene.logged("sound: playing on Out1"); }, 20s)) << scene.log();
    server.stop();
    ASSERT_TRUE(scene.pump_until([&] { return scene.logged("sound: the output stopped: "); }, 5s)) << scene.log();
    scene.pump_for(3s);
    // One line says why while it is away, not one per try.
    EXPECT_LE(count_in(scene.log(), "sound: can't play: "), 1u) << scene.log();
    server.start();
    EXPECT_TRUE(scene.pump_until([&] { return count_in(scene.log(), "sound: playing on Out1") >= 2; }, 10s)) << scene.log();
    EXPECT_TRUE(scene.window().session.is_connected());
}

TEST(SessionWindowSound, AFrozenSoundServerNeverHoldsTheWindow) {
    vd_testsupport::PulseServer server;
    SoundScene::Options options;
    options.settings.mic_enabled = true;
    options.host = {"--mic", "listening"};
    SoundScene scene{server, options};
    ASSERT_TRUE(scene.pump_until([&] { return scene.logged("sound: playing on Out1") && scene.logged("mic: sending In1"); },
                                 20s))
        << scene.log();
    // The server takes connections and answers nothing: every open would
    // wait for its time-out. The window's own steps return at once.
    server.pause();
    auto& w = scene.window();
    const auto t0 = std::chrono::steady_clock::now();
    w.toggle_host_sound();                                 // mute: the player stops
    vd_viewer::win::mic::toggle(w, false, std::nullopt);   // the capture stops
    w.toggle_host_sound();                                 // a new player, whose open hangs
    vd_viewer::win::mic::toggle(w, true, std::nullopt);    // a new capture, a second after the last
    scene.pump_for(1300ms);
    w.toggle_host_sound();                                 // stops the player with its open pending
    vd_viewer::win::mic::toggle(w, false, std::nullopt);   // gives the pending open up
    scene.close();
    // Well inside the 5 s an open may wait for the server.
    EXPECT_LT(std::chrono::steady_clock::now() - t0, 3s);
    EXPECT_EQ(count_in(scene.log(), "mic: stopped capturing "), 2u) << scene.log();
    server.resume();
}

TEST(SessionWindowSound, AWindowOpenedOnAFrozenServerClosesAtOnce) {
    vd_testsupport::PulseServer server;
    server.pause();
    SoundScene scene{server, {}};
    scene.pump_for(300ms);
    // Its device watch is waiting for the server's answer (up to 2 s a question).
    const auto t0 = std::chrono::steady_clock::now();
    scene.close();
    EXPECT_LT(std::chrono::steady_clock::now() - t0, 1s);
    server.resume();
}

// A source whose sound a test plays into it: a null sink, and a source on its monitor.
void make_fed_microphone(const vd_testsupport::PulseServer& server) {
    ASSERT_TRUE(server.pactl({"load-module", "module-null-sink", "sink_name=mic_feed", "rate=48000",
                              "format=float32le", "channels=1"}));
    ASSERT_TRUE(server.pactl({"load-module", "module-remap-source", "source_name=mic1", "master=mic_feed.monitor",
                              "source_properties=device.description=Mic1"}));
    ASSERT_TRUE(server.pactl({"set-default-source", "mic1"}));
}

TEST(SessionWindowMicrophone, ReachesTheHostWhileItListensAndStopsTenSecondsAfterIdle) {
    vd_testsupport::PulseServer server;
    make_fed_microphone(server);
    vd_testsupport::TempDir dir{"vd-mic-tone"};
    const auto tone = dir.path() / "tone.raw";
    {
        std::ofstream out{tone, std::ios::binary};
        for (int i = 0; i < 48000 * 60; ++i) {
            const float s = 0.3f * static_cast<float>(std::sin(2 * std::numbers::pi * 440 * i / 48000.0));
            out.write(reinterpret_cast<const char*>(&s), sizeof s);
        }
    }
    auto feed = server.tool({"pacat", "--device=mic_feed", "--format=float32le", "--rate=48000", "--channels=1", "--raw",
                             tone.string()});

    SoundScene::Options options;
    options.settings.mic_enabled = true;
    options.manual_clock = true;
    options.host = {"--mic", "idle", "--mic-states", "listening@1,idle@4"};
    SoundScene scene{server, options};
    auto mic_packets = [&](double after) {
        std::vector<nlohmann::json> out;
        for (auto& r : scene.host().records()) {
            if (r.value("channel", "") == "mic" && r.value("binary", false) && r["at"].get<double>() > after) out.push_back(r);
        }
        return out;
    };
    ASSERT_TRUE(scene.pump_until([&] { return mic_packets(0).size() >= 50; }, 20s)) << scene.log() << scene.host().output();
    EXPECT_TRUE(scene.logged("mic: sending Mic1 to Stand-in\n")) << scene.log();
    // Media packets of the microphone's stream, 10 ms each.
    for (auto& r : mic_packets(0)) {
        std::vector<std::uint8_t> bytes;
        const std::string b64 = r["b64"];
        static const std::string alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
        std::uint32_t acc = 0;
        int bits = 0;
        for (char ch : b64) {
            if (ch == '=') break;
            acc = (acc << 6) | static_cast<std::uint32_t>(alphabet.find(ch));
            bits += 6;
            if (bits >= 8) {
                bits -= 8;
                bytes.push_back(static_cast<std::uint8_t>(acc >> bits));
            }
        }
        auto packet = vd_proto::MediaHeader::parse(bytes);
        ASSERT_TRUE(packet.has_value());
        EXPECT_EQ(packet->stream, 1);
        EXPECT_EQ(packet->frames, 480);
    }

    // The tone, not silence: the variable-rate encoder gives digital silence
    // a few bytes a frame and the tone tens of them.
    std::vector<int> sizes;
    for (auto& r : mic_packets(0)) sizes.push_back(r["size"].get<int>());
    std::sort(sizes.begin(), sizes.end());
    EXPECT_GT(sizes[sizes.size() / 2], 40);

    // Idle: the grace keeps sending while the window's clock stands still.
    const auto idle = scene.host().wait_for_record([](auto& r) { return r.value("state", "") == "idle"; }, 10s);
    ASSERT_FALSE(idle.is_null());
    const double idle_at = idle["at"];
    scene.pump_for(1500ms);
    EXPECT_GE(mic_packets(idle_at + 0.5).size(), 50u);
    EXPECT_FALSE(scene.logged("mic: stopped sending"));

    // Ten seconds later on its clock, the window stops sending.
    scene.advance(10200ms);
    ASSERT_TRUE(scene.pump_until([&] { return scene.logged("mic: stopped sending Mic1\n"); }, 2s)) << scene.log();
    scene.pump_for(500ms);
    const auto after_stop = mic_packets(0).size();
    scene.pump_for(1000ms);
    EXPECT_EQ(mic_packets(0).size(), after_stop);
    feed.stop();
}

}  // namespace

