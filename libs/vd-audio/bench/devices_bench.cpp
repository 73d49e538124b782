// The delay of the whole sound path through a real sound server of the
// benchmark's own, at zero network jitter: the host's beep (the test signal
// on the host clock, stereo, Opus) goes as media packets straight into the
// player, which plays it on the null sink; the sink's monitor is captured
// and each beep's place in its second of the host clock is the delay from
// capture to played. The test-sink variant (`VD_SOUND_TEST`) stops at
// ready-to-play. Underruns per minute come from the receiver's statistics.

#include "vd_audio/devices/playback.hpp"
#include "vd_audio/devices/pulse.hpp"
#include "vd_audio/devices/test_signal.hpp"
#include "vd_audio/sender.hpp"
#include "vd_audio/sound.hpp"

#include <benchmark/benchmark.h>
#include <vd_base/log.hpp>
#include <vd_testsupport/pulse_server.hpp>
#include <vd_testsupport/sound_report.hpp>

#include <algorithm>
#include <atomic>
#include <mutex>
#include <regex>
#include <thread>

namespace {

using namespace vd_audio;
using namespace vd_audio::devices;
using namespace std::chrono_literals;

const auto length = std::chrono::seconds{std::getenv("VD_BENCH_SECONDS") ? std::atoi(std::getenv("VD_BENCH_SECONDS")) : 30};

// The host: every 2 ms, the finished 10 ms blocks of the test signal, as stereo.
void run_host(playback::Player& player, std::stop_token stop) {
    sender::Sender host{*libopus::Encoder::create(libopus::sound),
                        sender::SendContext{[&](std::vector<std::uint8_t> p) { player.push_packet(p); }, {}, 0},
                        system_clock(), host_clock(), ClockRatio{}, libopus::sound};
    capture::TestSignal signal{host_clock()};
    std::vector<float> stereo;
    while (!stop.stop_requested()) {
        if (auto b = signal.make(host_clock())) {
            stereo.clear();
            for (float s : b->samples) stereo.insert(stereo.end(), {s, s});
            host.push_samples(stereo, b->capture_time);
        }
        std::this_thread::sleep_for(2ms);
    }
}

struct Lines {
    std::mutex mutex;
    std::vector<std::string> lines;
};

void BM_SoundPathThroughTheServer(benchmark::State& state) {
    vd_testsupport::PulseServer server;
    auto backend = pulse::open(server.address());
    Lines log;
    vd_base::log::set_sink([&](const vd_base::log::Record& r) {
        std::lock_guard lock{log.mutex};
        log.lines.emplace_back(r.message);
    });
    for (auto _ : state) {
        auto monitor = backend->open_capture({"out1.monitor", std::nullopt}, 2,
                                             OpenLimit{std::chrono::steady_clock::now() + 5s});
        if (!monitor) {
            state.SkipWithError(monitor.error().c_str());
            break;
        }
        (void)(*monitor)->start();
        // An idle null sink runs up to 2 s ahead and takes that long to
        // notice a low-latency stream; real devices don't. Let it settle.
        std::this_thread::sleep_for(2500ms);
        auto player = playback::Player::start(false, backend, system_clock());
        std::jthread host{[&](std::stop_token stop) { run_host(player, stop); }};
        sound::BeepAnalysis analysis{2};
        std::vector<double> delays;
        const auto end = std::chrono::steady_clock::now() + length;
        while (std::chrono::steady_clock::now() < end) {
            (*monitor)->wait(10ms);
            while (auto packet = (*monitor)->read()) {
                if (!*packet) break;
                const auto before = analysis.summary();
                if (!(*packet)->samples.empty() && (*packet)->capture_time) {
                    analysis.analyse((*packet)->samples, ticks_to_ns(*(*packet)->capture_time));
                }
                const auto after = analysis.summary();
                if (after.beeps > before.beeps) delays.push_back(after.delay_sum - before.delay_sum);
            }
        }
        host.request_stop();
        host.join();
        player.stop();
        std::lock_guard lock{log.mutex};
        // The first beep may have come while the output was still priming.
        if (delays.size() > 1) delays.erase(delays.begin());
        vd_testsupport::report_delays(state, std::move(delays), vd_testsupport::underruns_per_minute(log.lines, std::chrono::duration<double>(length).count() / 60));
    }
    vd_base::log::set_sink({});
}
BENCHMARK(BM_SoundPathThroughTheServer)->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace
