/*
 * Produces a synthetic 48 kHz capture stream, a 1 kHz tone in the first 10 ms of each host-clock
 * second and silence otherwise, and feeds it to a sender. The loop polls about every 2 ms, and
 * make() emits the whole 10 ms blocks that have elapsed since start_ns_. The tone's position comes
 * from the clock, not from a sample count, so it stays on the second even after skipped time.
 */
#include "vd_audio/devices/test_signal.hpp"

#include <cmath>
#include <cstdlib>
#include <numbers>

namespace vd_audio::devices::capture {
namespace {

constexpr std::uint64_t block_ns = 10'000'000;
constexpr std::size_t block_frames = 480;
constexpr std::uint64_t second_ns = 1'000'000'000;
constexpr std::uint64_t beep_ns = 10'000'000;
// Like the test sink, the signal does not try to catch up more than this.
constexpr std::uint64_t stall_ns = 50'000'000;
// Six blocks: a gap of exactly 60 ms still passes the stall check in make(), so this is the
// largest batch.
constexpr std::size_t max_blocks = (block_ns + stall_ns) / block_ns;
constexpr Ticks pause = 2 * ticks_per_ms;

}  // namespace

bool test_signal_enabled() { return std::getenv("VD_MIC_TEST") != nullptr; }

TestSignal::TestSignal(Ticks start) : start_ns_(ticks_to_ns(start)) { samples_.reserve(max_blocks * block_frames); }

std::optional<TestSignal::Blocks> TestSignal::make(Ticks now) {
    const std::uint64_t now_ns = ticks_to_ns(now);
    // After a longer gap only the latest 10 ms are produced.
    if (now_ns > start_ns_ + block_ns + stall_ns) start_ns_ = now_ns - block_ns;
    samples_.clear();
    const std::uint64_t first = start_ns_;
    while (start_ns_ + block_ns <= now_ns) {
        for (std::size_t j = 0; j < block_frames; ++j) {
            // The sample's place in its second of the host clock.
            const double t = std::fmod(static_cast<double>(start_ns_ % second_ns) +
                                           static_cast<double>(j) * 1e9 / 48000.0,
                                       1e9);
            samples_.push_back(t < beep_ns ? static_cast<float>(0.5 * std::sin(2 * std::numbers::pi * 1000 * t / 1e9))
                                           : 0.0f);
        }
        start_ns_ += block_ns;
    }
    if (samples_.empty()) return std::nullopt;
    // The time is that of the batch's first sample, in 100 ns ticks.
    return Blocks{samples_, first / 100};
}

void run_test_signal(sender::Sender& sender, const std::atomic<bool>& stop, const Clock& clock) {
    TestSignal signal{clock.now()};
    while (!stop.load()) {
        const Ticks now = clock.now();
        if (auto blocks = signal.make(now)) sender.push_samples(blocks->samples, blocks->capture_time);
        clock.sleep_until(now + pause);
    }
}

}  // namespace vd_audio::devices::capture
