#pragma once
// The sound test's analysis: the host beeps for the first 10 ms of every
// whole second of the host clock; finding where in the second each beep
// became ready to play gives, with both ends on one clock, the delay from
// capture to ready-to-play. It also compares the two channels' loudness.

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

namespace vd_audio::sound {

struct BeepSummary {
    std::uint64_t beeps = 0;
    double delay_sum = 0, delay_min = 0, delay_max = 0;  // ms
    double ratio_avg = 0;                                // right/left loudness
};

// "sound test: no beeps", or the beeps with their delays and loudness ratio.
std::string to_text(const BeepSummary& summary);

class BeepAnalysis {
public:
    // `channels` samples make one frame; 0 is a programming error.
    explicit BeepAnalysis(std::size_t channels);

    // Whole frames of `samples` (a trailing part is ignored), the first of
    // which is ready to play at `time_ns` on the host clock.
    void analyse(std::span<const float> samples, std::uint64_t time_ns);

    BeepSummary summary() const;
    // Clears the results; a beep in progress and the quiet count go on.
    void reset_results();

private:
    void end_beep();

    std::size_t channels_;
    bool in_beep_ = false;
    std::uint64_t beep_frames_ = 0;
    double sum_left_sq_ = 0, sum_right_sq_ = 0;
    std::uint64_t since_beep_;
    std::uint64_t beeps_ = 0;
    double delay_sum_ = 0, delay_min_ = 0, delay_max_ = 0;
    double ratio_sum_ = 0;
    std::uint64_t ratio_count_ = 0;
    double ratio_avg_ = 0;
};

}  // namespace vd_audio::sound
