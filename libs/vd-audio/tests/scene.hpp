#pragma once
// The whole sound path on one simulated clock, without a device: the test
// signal, made stereo and encoded as the host's "sound" stream, goes as
// media packets over a network that delays, jitters and loses them, into
// the receiver, and the test sink plays it out of the jitter buffer into
// the beep analysis. Shared by the end-to-end test and the benchmark.

#include "vd_audio/devices/test_signal.hpp"
#include "vd_audio/devices/test_sink.hpp"
#include "vd_audio/receiver.hpp"
#include "vd_audio/sender.hpp"

#include <vd_base/log.hpp>

#include <algorithm>
#include <deque>
#include <random>

namespace vd_audio_test {

struct SceneNetwork {
    vd_audio::Ticks delay = 0;   // every packet
    vd_audio::Ticks jitter = 0;  // plus up to this much more, at random
    double loss = 0;
    std::uint64_t seed = 7;
};

struct SceneResult {
    vd_audio::sound::BeepSummary beeps;
    vd_audio::receiver::ReceiverStats stats;  // the whole run as one interval
};

class SceneClock final : public vd_audio::Clock {
public:
    vd_audio::Ticks now() const override { return now_; }
    void sleep_until(vd_audio::Ticks deadline) const override { now_ = std::max(now_, deadline); }
    mutable vd_audio::Ticks now_ = 0;
};

// The receiver's statistics cover the whole run: the periodic line, which
// would start a new interval, is kept quiet while the scene runs.
inline SceneResult run_sound_scene(vd_audio::Ticks start, vd_audio::Ticks length, const SceneNetwork& net) {
    using namespace vd_audio;
    struct Quiet {
        vd_base::log::Level before = vd_base::log::max_level();
        Quiet() { vd_base::log::set_max_level(vd_base::log::Level::Warn); }
        ~Quiet() { vd_base::log::set_max_level(before); }
    } quiet;
    SceneClock clock;
    clock.now_ = start;

    struct InFlight {
        Ticks arrives;
        std::vector<std::uint8_t> bytes;
    };
    std::deque<InFlight> network;
    std::mt19937_64 rng{net.seed};
    std::uniform_real_distribution<double> u{0, 1};
    Ticks last_arrival = 0;

    sender::Sender host{*libopus::Encoder::create(libopus::sound),
                        sender::SendContext{[&](std::vector<std::uint8_t> bytes) {
                                                if (u(rng) < net.loss) return;
                                                // A data channel is ordered: later never overtakes earlier.
                                                const Ticks at = std::max(
                                                    last_arrival, clock.now_ + net.delay +
                                                                      static_cast<Ticks>(u(rng) * static_cast<double>(net.jitter)));
                                                last_arrival = at;
                                                network.push_back({at, std::move(bytes)});
                                            },
                                            {}, 0},
                        clock, start, ClockRatio{}, libopus::sound};
    devices::capture::TestSignal signal{start};
    std::vector<float> stereo;

    receiver::Receiver receiver{ClockRatio{}, start, libopus::sound};
    auto analysis = std::make_shared<devices::playback::SharedAnalysis>(2);
    devices::playback::TestSink sink{receiver.jitter(), analysis, start};

    Ticks next_signal = start, next_pull = start;
    while (clock.now_ < start + length) {
        const Ticks now = clock.now_;
        if (now >= next_signal) {
            if (auto b = signal.make(now)) {
                stereo.clear();
                for (float s : b->samples) stereo.insert(stereo.end(), {s, s});
                host.push_samples(stereo, b->capture_time);
            }
            next_signal = now + 2 * ticks_per_ms;
        }
        while (!network.empty() && network.front().arrives <= now) {
            receiver.receive(network.front().bytes, 0, now);
            network.pop_front();
        }
        if (now >= next_pull) next_pull = sink.period(now);
        Ticks next = std::min(next_signal, next_pull);
        if (!network.empty()) next = std::min(next, network.front().arrives);
        clock.now_ = std::max(next, now + 1);
    }
    return {analysis->with([](sound::BeepAnalysis& a) { return a.summary(); }), receiver.take_stats(clock.now_)};
}

}  // namespace vd_audio_test
