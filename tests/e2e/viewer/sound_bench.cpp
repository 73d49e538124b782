// The delay of the host's sound through the whole session path on loopback,
// at zero network jitter: the stand-in host's beep (the microphone test
// signal's beep, on CLOCK_MONOTONIC) goes as media packets over the session's
// "sound" data channel to a session window, whose player plays it through a
// real sound server of the benchmark's own.
//  - through the server, on the low-latency and the converted path: the
//    null sink's monitor is captured and each beep's place in its second of
//    the host clock is the delay from capture to played;
//  - with `VD_SOUND_TEST`: the test sink times each beep at ready-to-play.
// Underruns per minute come from the receiver's statistics lines.

#include "sound_scene.hpp"

#include <vd_audio/devices/pulse.hpp>
#include <vd_audio/sound.hpp>
#include <vd_base/log.hpp>
#include <vd_testsupport/sound_report.hpp>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <mutex>
#include <regex>
#include <thread>

namespace {

using namespace std::chrono_literals;
using namespace vd_audio::devices;

const auto length =
    std::chrono::seconds{std::getenv("VD_BENCH_SECONDS") ? std::atoi(std::getenv("VD_BENCH_SECONDS")) : 30};

struct Lines {
    Lines() {
        vd_base::log::set_sink([this](const vd_base::log::Record& r) {
            std::lock_guard lock{mutex};
            lines.emplace_back(r.message);
        });
    }
    ~Lines() { vd_base::log::set_sink({}); }
    std::vector<std::string> take() {
        std::lock_guard lock{mutex};
        return lines;
    }
    std::mutex mutex;
    std::vector<std::string> lines;
};

double minutes() { return std::chrono::duration<double>(length).count() / 60; }

// Stops the sound (the player logs its last statistics) and closes the window.
void end(vd_e2e::SoundScene& scene) {
    scene.window().toggle_host_sound();
    scene.close();
}

void BM_SessionSoundThroughTheServer(benchmark::State& state) {
    const bool native = state.range(0) == 1;
    ::setenv("VD_WASAPI_LOW_LATENCY", native ? "1" : "0", 1);
    vd_testsupport::PulseServer server;
    auto backend = pulse::open(server.address());
    for (auto _ : state) {
        Lines log;
        auto monitor = backend->open_capture({"out1.monitor", std::nullopt}, 2, OpenLimit{std::chrono::steady_clock::now() + 5s});
        if (!monitor) {
            state.SkipWithError(monitor.error().c_str());
            break;
        }
        (void)(*monitor)->start();
        // An idle null sink runs up to 2 s ahead and takes that long to
        // notice a new stream; real devices don't. Let it settle.
        std::this_thread::sleep_for(2500ms);
        vd_e2e::SoundScene scene{server, {}};
        if (!scene.pump_until([&] {
                std::lock_guard lock{log.mutex};
                return std::any_of(log.lines.begin(), log.lines.end(), [](auto& l) { return l.starts_with("sound: playing on"); });
            }, 20s)) {
            state.SkipWithError("the sound didn't start");
            break;
        }
        vd_audio::sound::BeepAnalysis analysis{2};
        std::vector<double> delays;
        const auto stop_at = std::chrono::steady_clock::now() + length;
        while (std::chrono::steady_clock::now() < stop_at) {
            scene.pump_for(1ms);
            (*monitor)->wait(10ms);
            while (auto packet = (*monitor)->read()) {
                if (!*packet) break;
                const auto before = analysis.summary();
                if (!(*packet)->samples.empty() && (*packet)->capture_time) {
                    analysis.analyse((*packet)->samples, vd_audio::ticks_to_ns(*(*packet)->capture_time));
                }
                const auto after = analysis.summary();
                if (after.beeps > before.beeps) delays.push_back(after.delay_sum - before.delay_sum);
            }
        }
        end(scene);
        // The first beep may have come while the output was still priming.
        if (delays.size() > 1) delays.erase(delays.begin());
        vd_testsupport::report_delays(state, std::move(delays), vd_testsupport::underruns_per_minute(log.take(), minutes()));
    }
    ::unsetenv("VD_WASAPI_LOW_LATENCY");
}
BENCHMARK(BM_SessionSoundThroughTheServer)->ArgName("native")->Arg(1)->Arg(0)->Iterations(1)->Unit(benchmark::kSecond);

// The test sink logs its beeps so far every 10 s as "sound test: N beeps,
// capture→ready-to-play avg=A min=B max=C ms", and the player once more at
// its stop: the last line holds them all.
void BM_SessionSoundReadyToPlay(benchmark::State& state) {
    ::setenv("VD_SOUND_TEST", "", 1);
    vd_testsupport::PulseServer server;
    for (auto _ : state) {
        Lines log;
        {
            vd_e2e::SoundScene scene{server, {}};
            scene.pump_for(std::chrono::duration_cast<std::chrono::milliseconds>(length) + 2s);
            end(scene);
        }
        static const std::regex re{"sound test: (\\d+) beeps, capture→ready-to-play avg=([0-9.]+) min=([0-9.]+) max=([0-9.]+)ms"};
        double beeps = 0, sum = 0, worst = 0;
        const auto lines = log.take();
        for (const auto& l : lines) {
            std::smatch m;
            if (!std::regex_search(l, m, re)) continue;
            beeps = std::stod(m[1]);
            sum = beeps * std::stod(m[2]);
            worst = std::stod(m[4]);
        }
        if (beeps == 0) {
            state.SkipWithError("no beeps");
            break;
        }
        state.counters["beeps"] = beeps;
        state.counters["avg_ms"] = sum / beeps;
        state.counters["max_ms"] = worst;
        state.counters["underruns_per_min"] = vd_testsupport::underruns_per_minute(lines, minutes());
    }
    ::unsetenv("VD_SOUND_TEST");
}
BENCHMARK(BM_SessionSoundReadyToPlay)->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace
