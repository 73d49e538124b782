/*
 * Finds short test beeps in interleaved 48 kHz audio and measures how long after a whole second
 * each begins and how loud the right channel is against the left. analyse() is a small state
 * machine that runs frame by frame and carries on across calls: a loud left sample after enough
 * quiet opens a beep, and end_beep() closes it after a fixed number of frames. summary() reads the
 * totals and reset_results() clears them.
 */
#include "vd_audio/sound.hpp"

#include <vd_base/log.hpp>

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>

namespace vd_audio::sound {
namespace {

constexpr float loud = 0.05f;
// A beep is 10 ms; 8 ms of it give its loudness.
constexpr std::uint64_t beep_length = 384;
// Only a beep after 100 ms without any loud frame counts, so one beep (or
// other sound) is never counted twice.
constexpr std::uint64_t quiet_before = 4800;
constexpr std::uint64_t second_ns = 1'000'000'000;
// A beep found in the second half of a second is not the test signal's.
constexpr std::uint64_t latest_ns = 500'000'000;

}  // namespace

std::string to_text(const BeepSummary& s) {
    if (s.beeps == 0) return "sound test: no beeps";
    return fmt::format("sound test: {} beeps, capture→ready-to-play avg={:.1f} min={:.1f} max={:.1f}ms, right/left={:.2f}",
                       s.beeps, s.delay_sum / static_cast<double>(s.beeps), s.delay_min, s.delay_max, s.ratio_avg);
}

// Starting with the full quiet count lets a beep on the very first frame count.
BeepAnalysis::BeepAnalysis(std::size_t channels) : channels_(channels), since_beep_(quiet_before) {
    if (channels == 0) {
        vd_base::log::error("vd_audio::sound", "chunk size must be non-zero");
        std::abort();
    }
}

void BeepAnalysis::end_beep() {
    in_beep_ = false;
    // The root of the energy ratio is the amplitude ratio: a right channel at half the left's
    // amplitude gives 0.5. A silent left adds 0 instead of dividing by zero.
    ratio_sum_ += sum_left_sq_ > 0 ? std::sqrt(sum_right_sq_ / sum_left_sq_) : 0.0;
    ratio_count_ += 1;
    ratio_avg_ = ratio_sum_ / static_cast<double>(ratio_count_);
}

void BeepAnalysis::analyse(std::span<const float> samples, std::uint64_t time_ns) {
    const std::size_t frames = samples.size() / channels_;
    for (std::size_t f = 0; f < frames; ++f) {
        const float l = samples[f * channels_];
        const float r = channels_ > 1 ? samples[f * channels_ + 1] : l;
        const bool is_loud = std::fabs(l) > loud;
        if (in_beep_) {
            beep_frames_ += 1;
            sum_left_sq_ += static_cast<double>(l) * l;
            sum_right_sq_ += static_cast<double>(r) * r;
            if (beep_frames_ >= beep_length) end_beep();
        } else if (is_loud && since_beep_ >= quiet_before) {
            // Position within the second: with time_ns at 2.990 s, frame 960 lies 20 ms further
            // on, and 990 + 20 wraps to a delay of 10 ms.
            const std::uint64_t p = (f * second_ns / 48000 + time_ns % second_ns) % second_ns;
            if (p < latest_ns) {
                const double delay = static_cast<double>(p) / 1e6;
                // The zeros from a reset aren't measurements, so the first beep sets both limits.
                delay_min_ = beeps_ == 0 ? delay : std::min(delay_min_, delay);
                delay_max_ = beeps_ == 0 ? delay : std::max(delay_max_, delay);
                beeps_ += 1;
                delay_sum_ += delay;
                in_beep_ = true;
                beep_frames_ = 1;
                sum_left_sq_ = 0;
                sum_right_sq_ = 0;
            }
        }
        // A loud frame restarts the quiet count even when it opened no beep. The count stops at
        // its maximum, as wrapping to zero would look like a recent sound.
        since_beep_ = is_loud ? 0 : (since_beep_ == UINT64_MAX ? since_beep_ : since_beep_ + 1);
    }
}

BeepSummary BeepAnalysis::summary() const { return {beeps_, delay_sum_, delay_min_, delay_max_, ratio_avg_}; }

// A beep in progress and the quiet count are kept, so the rest of that beep isn't taken for a new
// one.
void BeepAnalysis::reset_results() {
    beeps_ = 0;
    delay_sum_ = delay_min_ = delay_max_ = 0;
    ratio_sum_ = 0;
    ratio_count_ = 0;
    ratio_avg_ = 0;
}

}  // namespace vd_audio::sound
