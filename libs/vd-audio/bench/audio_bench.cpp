// What the sound path costs and how much delay the jitter buffer adds.
// Allocations are counted by replacing the global operator new; the counts
// are per 10 ms frame in the steady state (after the first packets).

#include "../tests/scene.hpp"

#include "vd_audio/jitter.hpp"
#include "vd_audio/receiver.hpp"

#include <benchmark/benchmark.h>
#include <vd_testsupport/counting_new.hpp>
#include <vd_base/log.hpp>
#include <vd_proto/media.hpp>

#include <cmath>
#include <cstring>

namespace {

using namespace vd_audio;
using vd_testsupport::allocations;

// A second of the host's sound as media packets of real Opus frames.
std::vector<std::vector<std::uint8_t>> sound_packets(std::size_t count) {
    auto encoder = libopus::Encoder::create(libopus::sound);
    std::vector<std::vector<std::uint8_t>> packets;
    std::vector<float> frame(960);
    for (std::size_t k = 0; k < count; ++k) {
        for (std::size_t i = 0; i < frame.size(); ++i) {
            frame[i] = 0.3f * static_cast<float>(std::sin(2 * 3.14159265 * 440 * static_cast<double>(k * 480 + i / 2) / 48000));
        }
        packets.push_back(vd_proto::MediaHeader::encode(
            {2, 480, static_cast<std::uint32_t>(k), k * 100'000, *encoder->encode(frame)}));
    }
    return packets;
}

void BM_Receive(benchmark::State& state) {
    vd_base::log::set_max_level(vd_base::log::Level::Warn);
    const auto packets = sound_packets(100);
    Ticks now = 1000 * ticks_per_second;
    receiver::Receiver r{ClockRatio{}, now, libopus::sound};
    std::vector<float> drain(2 * 96000);
    std::uint32_t seq = 0;
    auto receive = [&] {
        // Sequence numbers go on; the 100 payloads repeat.
        auto bytes = packets[seq % packets.size()];
        std::memcpy(bytes.data() + 4, &seq, 4);
        return bytes;
    };
    std::vector<std::vector<std::uint8_t>> ready;
    for (std::uint32_t i = 0; i < 20000; ++i, ++seq) ready.push_back(receive());
    std::size_t next = 0;
    for (int i = 0; i < 200; ++i) r.receive(ready[next++], 0, now += 100'000);  // warm up
    const std::uint64_t before = allocations.load();
    std::uint64_t frames = 0;
    for (auto _ : state) {
        if (next == ready.size()) {
            state.PauseTiming();
            next = 0;
            // Start the numbers again without a "started over".
            for (std::uint32_t i = 0; i < ready.size(); ++i) std::memcpy(ready[i].data() + 4, &seq, 4), ++seq;
            state.ResumeTiming();
        }
        benchmark::DoNotOptimize(r.receive(ready[next++], 0, now += 100'000));
        ++frames;
        if (frames % 150 == 0) {
            state.PauseTiming();
            r.jitter()->with([&](jitter::JitterBuffer& b) {
                std::span<float> out{drain.data(), 2 * (b.fill() > 720 ? b.fill() - 720 : 0)};
                b.pull(out);
            });
            state.ResumeTiming();
        }
    }
    state.counters["allocs/frame"] = static_cast<double>(allocations.load() - before) / static_cast<double>(frames);
}
BENCHMARK(BM_Receive);

void BM_Pull(benchmark::State& state) {
    const std::size_t frames = static_cast<std::size_t>(state.range(0));
    jitter::JitterBuffer b{2, 0};
    std::vector<float> audio(2 * 48000, 0.25f), out(2 * frames);
    std::uint64_t now = 0;
    auto refill = [&] {
        while (b.fill() < 90000) b.push(audio, now += 10'000'000);
    };
    refill();
    const std::uint64_t before = allocations.load();
    std::uint64_t pulls = 0;
    for (auto _ : state) {
        if (b.fill() < frames + 1000) {
            state.PauseTiming();
            refill();
            state.ResumeTiming();
        }
        b.pull(out);
        benchmark::DoNotOptimize(out.data());
        ++pulls;
    }
    state.counters["allocs/pull"] = static_cast<double>(allocations.load() - before) / static_cast<double>(pulls);
}
// 480 frames: one 10 ms frame's worth; 256: the test sink's period.
BENCHMARK(BM_Pull)->Arg(480)->Arg(256);

// The delay the buffer adds, on the whole simulated path for 30 s: its mean
// depth at pull time, the target it settled on, and the end-to-end delay
// from capture to ready-to-play that the beep analysis measured.
void BM_BufferDelay(benchmark::State& state) {
    const Ticks jitter = static_cast<Ticks>(state.range(0)) * ticks_per_ms;
    vd_audio_test::SceneResult r;
    for (auto _ : state) {
        r = vd_audio_test::run_sound_scene(100 * ticks_per_second - 300 * ticks_per_ms, 30 * ticks_per_second,
                                           {5 * ticks_per_ms, jitter, 0, 11});
    }
    state.counters["start_target_ms"] = 15;
    state.counters["fill_avg_ms"] = r.stats.fill_avg_ms;
    state.counters["fill_min_ms"] = r.stats.fill_min_ms;
    state.counters["target_end_ms"] = r.stats.target_ms;
    state.counters["underruns"] = static_cast<double>(r.stats.underruns);
    state.counters["beep_delay_avg_ms"] = r.beeps.beeps ? r.beeps.delay_sum / static_cast<double>(r.beeps.beeps) : 0;
    state.counters["beep_delay_max_ms"] = r.beeps.delay_max;
}
BENCHMARK(BM_BufferDelay)->Arg(0)->Arg(20)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
