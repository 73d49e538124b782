#pragma once
// The adaptive jitter buffer between the receiver, which pushes decoded
// audio whenever a packet arrives, and the output, which pulls a period's
// worth whenever the device (or the test sink) asks. Its target depth starts
// at 15 ms, grows by 5 ms after an underrun while packets flow, shrinks by
// 2.5 ms for each quiet 3 s window, and it sheds excess without clicks:
// silent frames first, short crossfaded cuts otherwise.
//
// It reads no clock: times are host-clock nanoseconds passed in. The ring is
// made once (2 s) and neither push nor pull allocates.

#include "vd_audio/guarded.hpp"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace vd_audio::jitter {

// Frames: one sample per channel, 48000 per second.
inline constexpr std::size_t capacity = 96000;  // 2 s
inline constexpr std::size_t start_target = 720;  // 15 ms

// One interval's statistics; taking them starts the next interval.
struct JitterStats {
    std::size_t target = 0;
    std::size_t fill = 0;
    double fill_sum = 0;  // fills seen by the pulls
    std::uint64_t pulls = 0;
    std::optional<std::size_t> min_fill;  // the lowest fill a pull saw
    std::uint64_t underruns = 0;
    std::uint64_t trimmed = 0;  // frames removed by trimming, cutting and overflow
};

class JitterBuffer {
public:
    JitterBuffer(std::size_t channels, std::uint64_t now);

    void push(std::span<const float> samples, std::uint64_t now);
    // Fills `out` completely, with audio or silence.
    void pull(std::span<float> out);
    // Empty and priming at the start target; the adaptation window, the
    // flags and the statistics go on.
    void reset();
    JitterStats take_stats();

    std::size_t channels() const { return channels_; }
    std::size_t fill() const { return fill_; }
    std::size_t target() const { return target_; }
    bool priming() const { return priming_; }
    std::size_t trim_request() const { return trim_request_; }

private:
    void drop_oldest(std::size_t frames);
    float* frame(std::size_t index) { return ring_.data() + (index % capacity) * channels_; }

    std::optional<std::uint64_t> last_push_at_;
    std::optional<std::size_t> window_min_fill_;
    std::optional<std::uint64_t> first_push_at_;
    std::optional<std::uint64_t> primed_at_;
    std::optional<std::size_t> stats_min_fill_;
    std::vector<float> ring_;
    std::size_t channels_;
    std::uint64_t frames_since_cut_ = 0;
    std::size_t head_ = 0;
    std::size_t fill_ = 0;
    std::size_t target_ = start_target;
    std::uint64_t window_start_;
    std::size_t trim_request_ = 0;
    double fill_sum_ = 0;
    std::uint64_t pulls_ = 0;
    std::uint64_t underruns_ = 0;
    std::uint64_t trimmed_ = 0;
    bool crossfade_;
    bool priming_ = true;
    bool underrun_flag_ = false;
    bool grew_in_window_ = false;
};

// The buffer as the receiver and the output thread share it: every push,
// pull, reset and statistics take runs whole under its one mutex.
using SharedJitter = Guarded<JitterBuffer>;

}  // namespace vd_audio::jitter
