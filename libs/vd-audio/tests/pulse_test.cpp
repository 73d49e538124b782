// The device layer against a real sound server of the test's own.
#include "vd_audio/devices/devices.hpp"
#include "vd_audio/devices/pulse.hpp"

#include "support.hpp"

#include <vd_testsupport/eventually.hpp>
#include <vd_testsupport/pulse_server.hpp>

#include <gtest/gtest.h>

#include <cstdlib>
#include <thread>

namespace {

using namespace vd_audio;
using namespace vd_audio::devices;
using vd_testsupport::eventually;
using vd_testsupport::PulseServer;
using namespace std::chrono_literals;

OpenLimit within(std::chrono::milliseconds ms, const std::atomic<bool>* cancel = nullptr) {
    return {std::chrono::steady_clock::now() + ms, cancel};
}

TEST(PulseDevices, lists_inputs_and_defaults_without_monitors) {
    PulseServer server;
    auto backend = pulse::open(server.address());
    auto inputs = list_inputs(*backend);
    ASSERT_EQ(inputs.size(), 1u);  // "out1.monitor" is not a microphone
    EXPECT_EQ(inputs[0].id, "in1");
    EXPECT_EQ(inputs[0].name, "In1");
    EXPECT_EQ(inputs[0].index, 0);
    auto def = default_input(*backend);
    ASSERT_TRUE(def);
    EXPECT_EQ(def->id, "in1");
    EXPECT_EQ(def->index, -1);
    EXPECT_EQ(backend->default_endpoint(Flow::Render)->id, "out1");
    EXPECT_TRUE(backend->endpoint(Flow::Capture, "out1.monitor"));
    EXPECT_FALSE(backend->endpoint(Flow::Capture, "nothing-here"));

    ASSERT_TRUE(server.pactl({"load-module", "module-null-source", "source_name=in2", "rate=48000"}));
    ASSERT_TRUE(server.pactl({"set-default-source", "in2"}));
    inputs = list_inputs(*backend);
    ASSERT_EQ(inputs.size(), 2u);
    EXPECT_EQ(inputs[1].index, 1);
    EXPECT_EQ(default_input(*backend)->id, "in2");
}

TEST(PulseDevices, opens_the_low_latency_path_only_at_48_khz) {
    PulseServer server;
    ASSERT_TRUE(server.pactl({"load-module", "module-null-sink", "sink_name=cd", "rate=44100", "channels=2"}));
    ASSERT_TRUE(server.pactl({"load-module", "module-null-sink", "sink_name=surround", "rate=48000", "channels=6"}));
    auto backend = pulse::open(server.address());
    struct Case {
        const char* sink;
        const char* low_latency;  // VD_WASAPI_LOW_LATENCY, or null for unset
        bool native;
        std::size_t channels;
    } cases[] = {
        {"out1", nullptr, true, 2},   {"out1", "1", true, 2},       {"out1", "yes", true, 2},
        {"out1", "0", false, 2},      {"cd", nullptr, false, 2},    {"surround", nullptr, true, 6},
        {"surround", "0", false, 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string{c.sink} + " " + (c.low_latency ? c.low_latency : "unset"));
        if (c.low_latency) {
            ::setenv("VD_WASAPI_LOW_LATENCY", c.low_latency, 1);
        } else {
            ::unsetenv("VD_WASAPI_LOW_LATENCY");
        }
        auto client = backend->open_render({c.sink, std::nullopt}, 2, within(5s));
        ASSERT_TRUE(client) << client.error();
        const auto& info = (*client)->info();
        EXPECT_EQ(info.channels, c.channels);
        EXPECT_GT(info.buffer_frames, 0u);
        if (c.native) {
            EXPECT_TRUE(info.description.starts_with("native, ")) << info.description;
            EXPECT_TRUE(info.description.ends_with("-frame period")) << info.description;
        } else {
            EXPECT_EQ(info.description, "converted by PulseAudio");
        }
    }
    ::unsetenv("VD_WASAPI_LOW_LATENCY");
    auto mic = backend->open_capture({"in1", std::nullopt}, 1, within(5s));
    ASSERT_TRUE(mic) << mic.error();
    EXPECT_EQ((*mic)->info().channels, 1u);
}

TEST(PulseDevices, a_hung_server_gives_up_at_the_limit_or_when_cancelled) {
    PulseServer server;
    auto backend = pulse::open(server.address());
    ASSERT_TRUE(backend->default_endpoint(Flow::Render));
    server.pause();
    auto t0 = std::chrono::steady_clock::now();
    auto client = backend->open_render({"out1", std::nullopt}, 2, within(300ms));
    EXPECT_FALSE(client);
    EXPECT_LT(std::chrono::steady_clock::now() - t0, 1500ms);

    std::atomic<bool> cancel{false};
    std::jthread canceller{[&] {
        std::this_thread::sleep_for(100ms);
        cancel = true;
    }};
    t0 = std::chrono::steady_clock::now();
    client = backend->open_render({"out1", std::nullopt}, 2, within(10s, &cancel));
    EXPECT_FALSE(client);
    EXPECT_LT(std::chrono::steady_clock::now() - t0, 3s);
    server.resume();
    EXPECT_TRUE(backend->open_render({"out1", std::nullopt}, 2, within(5s)));
}

TEST(PulseDevices, a_question_waiting_for_another_threads_connect_gives_up_when_cancelled) {
    PulseServer server;
    server.pause();
    auto backend = pulse::open(server.address());
    // Another thread is connecting to the hung server, for up to its limit.
    std::jthread other{[&] { (void)backend->endpoints(Flow::Capture); }};
    std::this_thread::sleep_for(50ms);
    std::atomic<bool> cancel{false};
    std::jthread canceller{[&] {
        std::this_thread::sleep_for(100ms);
        cancel = true;
    }};
    const auto t0 = std::chrono::steady_clock::now();
    EXPECT_FALSE(backend->default_endpoint(Flow::Render, &cancel));
    EXPECT_LT(std::chrono::steady_clock::now() - t0, 1s);
    other.join();
    server.resume();
    EXPECT_TRUE(backend->default_endpoint(Flow::Render));
}

TEST(PulseDevices, the_watch_tells_device_changes_from_volume_and_follows_the_server) {
    PulseServer server;
    auto backend = pulse::open(server.address());
    std::atomic<int> changes{0};
    vd_audio_test::LogCapture log;
    std::mutex lost_mutex;
    std::vector<std::string> lost;
    std::jthread watcher{[&](std::stop_token stop) {
        backend->watch([&] { ++changes; },
                       [&](std::chrono::milliseconds wait) {
                           std::this_thread::sleep_for(std::min(wait, 20ms));
                           return stop.stop_requested();
                       },
                       [&](std::string_view why) {
                           std::lock_guard lock{lost_mutex};
                           lost.emplace_back(why);
                       });
    }};
    // Settle: the watch has subscribed once a new device is seen (one
    // added before it subscribed goes unseen, so add until one is).
    int probes = 0;
    ASSERT_TRUE(eventually([&] {
        server.pactl({"load-module", "module-null-sink", "sink_name=probe" + std::to_string(probes++)});
        return changes.load() > 0;
    }));
    ASSERT_TRUE(server.pactl({"load-module", "module-null-sink", "sink_name=out2", "rate=48000"}));
    std::this_thread::sleep_for(300ms);

    struct Step {
        const char* what;
        std::vector<std::string> pactl;
        bool change;
    } steps[] = {
        {"a volume change", {"set-sink-volume", "out1", "50%"}, false},
        {"a source volume change", {"set-source-volume", "in1", "30%"}, false},
        {"a new default output", {"set-default-sink", "out2"}, true},
        {"a new default input", {"set-default-source", "out2.monitor"}, true},
        {"a new input", {"load-module", "module-null-source", "source_name=in3"}, true},
    };
    for (const auto& s : steps) {
        SCOPED_TRACE(s.what);
        const int before = changes.load();
        ASSERT_TRUE(server.pactl(s.pactl));
        if (s.change) {
            EXPECT_TRUE(eventually([&] { return changes.load() > before; }, 3s));
        } else {
            std::this_thread::sleep_for(300ms);
            EXPECT_EQ(changes.load(), before);
        }
    }
    std::this_thread::sleep_for(200ms);
    int before = changes.load();
    server.stop();
    EXPECT_TRUE(eventually([&] { return changes.load() > before; }, 3s));
    {
        std::lock_guard lock{lost_mutex};
        EXPECT_EQ(lost.size(), 1u);
    }
    before = changes.load();
    server.start();
    EXPECT_TRUE(eventually([&] { return changes.load() > before; }, 5s));
    std::lock_guard lock{lost_mutex};
    EXPECT_EQ(lost.size(), 1u);  // said once for the outage, not once a second
}

TEST(DeviceWatch, the_window_reads_the_watch_threads_latest_lists_and_never_the_server) {
    PulseServer server;
    auto backend = pulse::open(server.address());
    DeviceCell cell;
    std::atomic<int> changes{0};
    auto [stop, stopped] = vd_base::channel<StopWatch>();
    std::jthread watcher{[&, stopped = std::move(stopped)]() mutable {
        watch_devices(*backend, cell, [&] { ++changes; }, stopped);
    }};
    auto lists = cell.latest();
    ASSERT_EQ(lists.inputs.size(), 1u);
    EXPECT_EQ(lists.default_input->id, "in1");

    ASSERT_TRUE(server.pactl({"load-module", "module-null-source", "source_name=in2", "description=In2"}));
    ASSERT_TRUE(eventually([&] { return changes.load() > 0; }, 3s));
    lists = cell.latest();
    ASSERT_EQ(lists.inputs.size(), 2u);
    EXPECT_EQ(lists.inputs[1].name, "In2");

    // A frozen server: the window still has its answer at once.
    server.pause();
    const auto t0 = std::chrono::steady_clock::now();
    EXPECT_EQ(cell.latest().inputs.size(), 2u);
    EXPECT_LT(std::chrono::steady_clock::now() - t0, 50ms);
    server.resume();
    stop = {};  // the last sender going ends the watch
}

TEST(DeviceWatch, lists_not_yet_read_are_waited_for_half_a_second_at_most) {
    DeviceCell cell;
    const auto t0 = std::chrono::steady_clock::now();
    EXPECT_EQ(cell.latest(), DeviceLists{});
    EXPECT_GE(std::chrono::steady_clock::now() - t0, 450ms);
    EXPECT_LT(std::chrono::steady_clock::now() - t0, 1s);
}

TEST(MicConsentRule, the_first_place_that_says_deny_decides) {
    using P = std::optional<std::string>;
    struct Case {
        const char* name;
        P machine, user, unpackaged;
        bool test_signal;
        MicConsent expected;
    } cases[] = {
        {"nothing readable", {}, {}, {}, false, MicConsent::Allowed},
        {"allowed, then denied for the user", "Allow", "deny", {}, false, MicConsent::Denied},
        {"capitals count", {}, {}, "DeNy", false, MicConsent::Denied},
        {"more than four characters do not", "denied", {}, {}, false, MicConsent::Allowed},
        {"the test signal is always allowed", "deny", "deny", "deny", true, MicConsent::Allowed},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.test_signal) ::setenv("VD_MIC_TEST", "1", 1);
        auto got = mic_consent([&](ConsentPlace p) {
            return p == ConsentPlace::Machine ? c.machine : p == ConsentPlace::User ? c.user : c.unpackaged;
        });
        ::unsetenv("VD_MIC_TEST");
        EXPECT_EQ(got, c.expected);
    }
    EXPECT_EQ(mic_consent(), MicConsent::Allowed);
}

}  // namespace
