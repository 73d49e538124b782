/*
 * Plays the part of an audio device: it pulls a buffer from the jitter buffer at a steady pace,
 * passes it to the beep analysis and logs a summary about every 10 s. period() does one round and
 * returns the time of the next, which the loop sleeps until. Each deadline is counted from the
 * previous one, not from the wake-up, so small delays do not add up.
 */
#include "vd_audio/devices/test_sink.hpp"

#include <vd_base/log.hpp>

#include <cstdlib>

namespace vd_audio::devices::playback {
namespace {

constexpr std::string_view target = "vd_audio::devices::playback";
constexpr std::uint64_t period_ns = 5'333'333;  // 256 frames at 48000 Hz
// Behind by more than this (a stall), the sink starts again from now
// instead of pulling the missed periods back to back.
constexpr std::uint64_t stall_ns = 50'000'000;
constexpr Ticks report_every = 10 * ticks_per_second;

}  // namespace

bool sound_test_enabled() { return std::getenv("VD_SOUND_TEST") != nullptr; }

TestSink::TestSink(std::shared_ptr<jitter::SharedJitter> jitter, std::shared_ptr<SharedAnalysis> analysis, Ticks now)
    : jitter_(std::move(jitter)), analysis_(std::move(analysis)), next_ns_(ticks_to_ns(now)), last_report_(now) {}

Ticks TestSink::period(Ticks now) {
    jitter_->with([&](jitter::JitterBuffer& b) { b.pull(buffer_); });
    analysis_->with([&](sound::BeepAnalysis& a) { a.analyse(buffer_, ticks_to_ns(now)); });
    if (now > last_report_ && now - last_report_ >= report_every) {
        last_report_ = now;
        if (vd_base::log::enabled(vd_base::log::Level::Info)) {
            analysis_->with([](sound::BeepAnalysis& a) { vd_base::log::info(target, "{}", sound::to_text(a.summary())); });
        }
    }
    next_ns_ += period_ns;
    const std::uint64_t now_ns = ticks_to_ns(now);
    if (now_ns > next_ns_ + stall_ns) next_ns_ = now_ns;
    // Rounded up so the wake-up is not asked for before the deadline: 5'333'333 ns gives 53'334
    // ticks. next_ns_ keeps the unrounded value, so the error does not accumulate.
    return (next_ns_ + 99) / 100;
}

void run_test_sink(const std::atomic<bool>& stop, std::shared_ptr<jitter::SharedJitter> jitter,
                   std::shared_ptr<SharedAnalysis> analysis, const Clock& clock) {
    TestSink sink{std::move(jitter), std::move(analysis), clock.now()};
    while (!stop.load()) clock.sleep_until(sink.period(clock.now()));
}

}  // namespace vd_audio::devices::playback
