// Microphone capture on a real sound server of the test's own, and on a
// fake device layer for the opens that fail or hang.
#include "vd_audio/devices/capture.hpp"
#include "vd_audio/devices/pulse.hpp"

#include "fake_backend.hpp"
#include "support.hpp"

#include <vd_testsupport/eventually.hpp>
#include <vd_testsupport/pulse_server.hpp>
#include <vd_testsupport/temp_dir.hpp>

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <fstream>

namespace {

using namespace vd_audio;
using namespace vd_audio::devices;
using vd_audio_test::LogCapture;
using vd_testsupport::eventually;
using namespace std::chrono_literals;

// What the window would see: the packets its sink got, the levels and the capture's events.
struct Window {
    // Guards the members below, since the callbacks may run on another thread while the test reads
    // through with().
    std::mutex mutex;
    std::vector<std::vector<std::uint8_t>> packets;
    std::vector<float> levels;
    // Holds the device's name when an open succeeded and the reason when it failed.
    std::vector<std::expected<std::string, std::string>> opened;
    std::vector<std::string> ended;

    // The callbacks here and in events() hold a pointer to this Window, so it has to outlive the
    // capture. The tests declare it before the capture, which is then destroyed first.
    sender::SendContext context() {
        return {[this](std::vector<std::uint8_t> p) {
                    std::lock_guard lock{mutex};
                    packets.push_back(std::move(p));
                },
                [this](float level) {
                    std::lock_guard lock{mutex};
                    levels.push_back(level);
                },
                0};
    }
    capture::CaptureEvents events() {
        return {[this](std::expected<std::string, std::string> r) {
                    std::lock_guard lock{mutex};
                    opened.push_back(std::move(r));
                },
                [this](std::string why) {
                    std::lock_guard lock{mutex};
                    ended.push_back(std::move(why));
                }};
    }
    // Plain auto returns by value, so a result is copied out while the lock is held. The function
    // passed in mustn't call with() again, because the mutex isn't recursive.
    template <typename F>
    auto with(F f) {
        std::lock_guard lock{mutex};
        return f(*this);
    }
};

// The packets are decoded again at the end, so one test covers capture, encoding, numbering of
// streams and time stamps together.
TEST(Capture, a_source_reaches_the_sender_as_mono_packets_with_their_time) {
    vd_testsupport::PulseServer server;
    // A tone played into the null sink, captured from its monitor.
    vd_testsupport::TempDir dir;
    {
        // Five seconds of tone at 48 kHz, well beyond the one second that the 100 packets of 480
        // frames awaited below add up to.
        auto tone = vd_audio_test::sine(48000 * 5, 1, 1000, 0.5f);
        // The temporary stream is closed at the end of this statement, so the file is complete
        // before pacat opens it.
        std::ofstream{dir.path() / "tone.raw", std::ios::binary}.write(reinterpret_cast<const char*>(tone.data()),
                                                                         static_cast<std::streamsize>(tone.size() * sizeof(float)));
    }
    auto pacat = server.tool({"pacat", "--playback", "--device=out1", "--raw", "--format=float32le", "--rate=48000",
                              "--channels=1", (dir.path() / "tone.raw").string()});
    LogCapture log;
    Window w;
    auto capture = capture::start(pulse::open(server.address()), "out1.monitor", w.context(), system_clock(), w.events());
    ASSERT_TRUE(capture) << capture.error();
    ASSERT_TRUE(eventually([&] { return w.with([](Window& w) { return w.packets.size() >= 100; }); }, 5s));
    const Ticks now = host_clock();
    capture->stop();
    std::string name = w.with([](Window& w) { return w.opened.at(0).value(); });
    EXPECT_EQ(capture->label(), name);
    EXPECT_TRUE(log.has_prefix("mic: capturing " + name + " (native, "));
    EXPECT_TRUE(log.has("mic: stopped capturing " + name));

    // One decoder takes all the packets in order, because the codec carries state from one to the
    // next.
    auto decoder = libopus::Decoder::create(libopus::mic);
    // A failing ASSERT in here leaves the lambda and not the test, so code placed after this call
    // can't rely on these checks having passed.
    w.with([&](Window& w) {
        std::optional<Ticks> last;
        double sum = 0;
        std::size_t n = 0;
        // The first packets may be from before the tone began.
        for (std::size_t i = 0; i < w.packets.size(); ++i) {
            const auto& bytes = w.packets[i];
            auto p = vd_proto::MediaHeader::parse(bytes);
            ASSERT_TRUE(p);
            EXPECT_EQ(p->stream, 1);
            EXPECT_EQ(p->frames, 480);
            // Stamped on the host clock, in order, before now.
            EXPECT_LT(p->timestamp, now);
            // The first packet has no predecessor to compare with. From then on the times must
            // rise strictly, so two packets with the same stamp fail as well.
            if (last) {
                EXPECT_GT(p->timestamp, *last);
            }
            last = p->timestamp;
            std::vector<float> out;
            ASSERT_TRUE(decoder->decode(p->payload, out));
            // Early packets are still decoded, which checks them and keeps the decoder's state
            // right, but only the second half goes into the loudness.
            if (i < w.packets.size() / 2) continue;
            for (float s : out) sum += s * s;
            n += out.size();
        }
        // The last was captured a moment ago.
        EXPECT_LT(now - *last, 300 * ticks_per_ms);
        // The root mean square over the second half. Silence would come out near zero, so passing
        // 0.1 shows that the tone itself got through.
        EXPECT_GT(std::sqrt(sum / static_cast<double>(n)), 0.1);
        ASSERT_FALSE(w.levels.empty());
        EXPECT_GT(w.levels.back(), 0.02f);
    });
}

// The server has no source called "unplugged", so the capture must open the default input and
// report that name. Stopping the server afterwards has to end a capture that was already running.
TEST(Capture, a_missing_choice_falls_back_and_a_server_that_goes_ends_it) {
    vd_testsupport::PulseServer server;
    LogCapture log;
    Window w;
    auto capture = capture::start(pulse::open(server.address()), "unplugged", w.context(), system_clock(), w.events());
    ASSERT_TRUE(capture);
    // start() returns before the open has finished, so the log and the name are read only once the
    // outcome has arrived.
    ASSERT_TRUE(eventually([&] { return w.with([](Window& w) { return !w.opened.empty(); }); }));
    EXPECT_TRUE(log.has("mic: unplugged is gone; using the default input"));
    EXPECT_EQ(w.with([](Window& w) { return w.opened[0]; }), "In1");
    server.stop();
    ASSERT_TRUE(eventually([&] { return w.with([](Window& w) { return !w.ended.empty(); }); }, 3s));
    EXPECT_TRUE(log.has_prefix("mic: capture of In1 stopped: "));
}

// The caller's time is bounded at both ends, whatever the device layer does: start() has to return
// within 100 ms and stop() within 500 ms.
TEST(Capture, opens_that_fail_or_hang_never_hold_up_the_caller) {
    struct Case {
        const char* name;
        vd_audio_test::OpenBehaviour behaviour;
        bool device;
        std::optional<std::string> opened_error;  // none: no outcome at all (the stop gave the open up)
    } cases[] = {
        {"refused", vd_audio_test::OpenBehaviour::Fail, true, "can't open Microphone: Access denied"},
        {"no device", vd_audio_test::OpenBehaviour::Succeed, false, "no microphone found"},
        {"hangs until stopped", vd_audio_test::OpenBehaviour::Hang, true, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto backend = std::make_shared<vd_audio_test::FakeBackend>();
        backend->behaviour = c.behaviour;
        // Takes the default microphone away, so this case fails for want of a device although the
        // backend is set to let opens succeed.
        if (!c.device) backend->set_default(Flow::Capture, std::nullopt);
        Window w;
        const auto t0 = std::chrono::steady_clock::now();
        auto capture = capture::start(backend, std::nullopt, w.context(), system_clock(), w.events());
        ASSERT_TRUE(capture);
        EXPECT_LT(std::chrono::steady_clock::now() - t0, 100ms);
        if (c.opened_error) {
            ASSERT_TRUE(eventually([&] { return w.with([](Window& w) { return !w.opened.empty(); }); }));
            EXPECT_EQ(w.with([](Window& w) { return w.opened[0]; }), std::unexpected(*c.opened_error));
        } else {
            // No event is expected in this case, so there is nothing to wait for. The pause gives
            // the open time to begin hanging and a wrong event time to show up.
            std::this_thread::sleep_for(200ms);
        }
        const auto t1 = std::chrono::steady_clock::now();
        capture->stop();
        EXPECT_LT(std::chrono::steady_clock::now() - t1, 500ms);
        EXPECT_EQ(backend->open_now.load(), 0);
        if (!c.opened_error) {
            // Looked at after stop(), so it also shows that giving up the open isn't reported as a
            // failure.
            EXPECT_TRUE(w.with([](Window& w) { return w.opened.empty(); }));
        }
    }
}

TEST(Capture, a_capture_that_dies_says_so_once) {
    auto backend = std::make_shared<vd_audio_test::FakeBackend>();
    backend->behaviour = vd_audio_test::OpenBehaviour::DieSoon;
    LogCapture log;
    Window w;
    auto capture = capture::start(backend, std::nullopt, w.context(), system_clock(), w.events());
    ASSERT_TRUE(capture);
    ASSERT_TRUE(eventually([&] { return w.with([](Window& w) { return !w.ended.empty(); }); }));
    // Comparing the whole vector also fails the test if a second end was recorded by now.
    EXPECT_EQ(w.with([](Window& w) { return w.ended; }), std::vector<std::string>{"Entity killed"});
    EXPECT_TRUE(log.has("mic: capture of Microphone stopped: Entity killed"));
}

// Each mono value is the mean over the channels of one frame: (0.2 + 0.4) / 2 is 0.3, and (0.3 +
// 0.3 + 0.6) / 3 is 0.4. The silent packet brings no samples, so its length can only come from the
// frame count.
TEST(Capture, device_packets_become_mono) {
    struct Case {
        const char* name;
        std::vector<float> samples;
        std::size_t frames, channels;
        std::vector<float> mono;
    } cases[] = {
        {"mono is copied", {0.1f, -0.2f}, 2, 1, {0.1f, -0.2f}},
        {"stereo is the mean", {0.2f, 0.4f, -0.2f, 0.0f}, 2, 2, {0.3f, -0.1f}},
        {"three channels", {0.3f, 0.3f, 0.6f}, 1, 3, {0.4f}},
        {"a silent packet is zeros of its length", {}, 3, 2, {0.0f, 0.0f, 0.0f}},
    };
    // Shared by the cases on purpose of the check: downmix has to replace what the previous case
    // left, and the size comparison fails if it appends.
    std::vector<float> staging;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        capture::downmix(c.samples, c.frames, c.channels, staging);
        ASSERT_EQ(staging.size(), c.mono.size());
        // The means aren't exact in float, hence the small tolerance.
        for (std::size_t i = 0; i < staging.size(); ++i) EXPECT_NEAR(staging[i], c.mono[i], 1e-6);
    }
}

// The environment variable belongs to the whole process, so it is set just around start(), which
// has to read it before returning. Tests that run later in the same process then don't see it.
TEST(Capture, the_test_signal_stands_in_for_the_microphone) {
    ::setenv("VD_MIC_TEST", "", 1);
    auto backend = std::make_shared<vd_audio_test::FakeBackend>();
    LogCapture log;
    Window w;
    auto capture = capture::start(backend, std::nullopt, w.context(), system_clock(), w.events());
    ::unsetenv("VD_MIC_TEST");
    ASSERT_TRUE(capture);
    EXPECT_EQ(capture->label(), "test signal");
    ASSERT_TRUE(eventually([&] { return w.with([](Window& w) { return w.packets.size() >= 5; }); }));
    capture->stop();
    // Packets have arrived by now, so a count of zero shows that they came without the device
    // layer being asked to open anything.
    EXPECT_EQ(backend->opens.load(), 0);
    EXPECT_TRUE(log.has("mic: sending the test signal (1 kHz beep on every whole second of the host clock)"));
    EXPECT_TRUE(log.has("mic: stopped capturing test signal"));
}

}  // namespace
