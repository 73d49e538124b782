/*
 * Holds audio in a ring between bursty pushes and regular pulls, and adapts how much it keeps
 * waiting. Playback starts once the fill reaches target_; a pull that runs short pads with silence
 * and goes back to priming. The two sides steer each other through shared state: pull() flags an
 * underrun that the next push() may answer with a larger target, and push() measures surplus delay
 * that later pulls remove.
 */
#include "vd_audio/jitter.hpp"

#include <algorithm>
#include <cmath>

namespace vd_audio::jitter {
namespace {

constexpr std::size_t growth_step = 240;     // 5 ms
constexpr std::size_t growth_cap = 4800;     // 100 ms
constexpr std::size_t shrink_step = 120;     // 2.5 ms
constexpr std::size_t target_floor = 480;    // 10 ms: one packet
constexpr std::uint64_t window_ns = 3'000'000'000;
// An underrun grows the target only when the stream is older than this...
constexpr std::uint64_t settle_ns = 3'000'000'000;
// ...and the push after it is on time: a pause in the packets is not jitter.
constexpr std::uint64_t flowing_ns = 60'000'000;
constexpr std::size_t trim_margin = 240;
constexpr float silence = 0.003f;
constexpr std::size_t cut_max = 120;
constexpr std::uint64_t cut_spacing = 4800;
constexpr std::size_t cut_headroom = 480;
constexpr std::size_t crossfade_frames = 240;  // 5 ms
// A burst right as playback starts is cut at once, before it is heard.
constexpr std::uint64_t catch_up_ns = 5'000'000;

// Gives 0 when the clock reads earlier than the stored time, where the unsigned subtraction would
// wrap.
std::uint64_t since(std::uint64_t now, std::uint64_t then) { return now > then ? now - then : 0; }

}  // namespace

JitterBuffer::JitterBuffer(std::size_t channels, std::uint64_t now)
    : ring_(capacity * (channels == 1 ? 1 : 2), 0.0f),
      channels_(channels == 1 ? 1 : 2),
      window_start_(now),
      crossfade_(channels != 1) {}

// Callers must pass no more than fill_, or the unsigned count wraps.
void JitterBuffer::drop_oldest(std::size_t frames) {
    head_ = (head_ + frames) % capacity;
    fill_ -= frames;
    trimmed_ += frames;
}

void JitterBuffer::push(std::span<const float> samples, std::uint64_t now) {
    if (!first_push_at_) first_push_at_ = now;

    if (underrun_flag_) {
        // Must run before last_push_at_ is updated, as it needs the gap between the two pushes.
        if (last_push_at_ && since(now, *first_push_at_) > settle_ns && since(now, *last_push_at_) < flowing_ns) {
            target_ = std::min(target_ + growth_step, growth_cap);
            grew_in_window_ = true;
        }
        underrun_flag_ = false;
    }
    last_push_at_ = now;
    // Taken before the new samples are added, so it records the low points between packets.
    window_min_fill_ = std::min(window_min_fill_.value_or(fill_), fill_);

    if (since(now, window_start_) > window_ns) {
        // Frames that stayed unused for the whole window are surplus delay: a minimum of 1000
        // requests a trim of 760. The floor check also keeps the subtraction above zero.
        if (*window_min_fill_ > target_floor && !priming_) trim_request_ = *window_min_fill_ - trim_margin;
        // A window without growth lowers the target by one step, so 600 becomes 480 and then stays
        // there.
        if (!grew_in_window_) target_ = std::max(target_floor, target_ > shrink_step ? target_ - shrink_step : 0);
        window_min_fill_.reset();
        grew_in_window_ = false;
        window_start_ = now;
    }

    std::size_t frames = samples.size() / channels_;
    // A push larger than the ring keeps just its newest frames.
    if (frames > capacity) {
        samples = samples.subspan((frames - capacity) * channels_);
        frames = capacity;
    }
    if (fill_ + frames > capacity) drop_oldest(fill_ + frames - capacity);

    // At most two contiguous pieces: up to the ring's end, then from its start.
    const std::size_t tail = (head_ + fill_) % capacity;
    const std::size_t first = std::min(frames, capacity - tail);
    std::copy_n(samples.data(), first * channels_, ring_.data() + tail * channels_);
    std::copy_n(samples.data() + first * channels_, (frames - first) * channels_, ring_.data());
    fill_ += frames;

    if (priming_) {
        if (fill_ < target_) return;
        priming_ = false;
        primed_at_ = now;
    }
    // With a target of 960, a fill of 1300 is above 1200 and is cut by 340 frames.
    if (crossfade_ && primed_at_ && since(now, *primed_at_) <= catch_up_ns && fill_ > target_ + trim_margin) {
        drop_oldest(fill_ - target_);
    }
}

void JitterBuffer::pull(std::span<float> out) {
    const std::size_t frames = out.size() / channels_;
    std::fill(out.begin() + static_cast<std::ptrdiff_t>(frames * channels_), out.end(), 0.0f);

    fill_sum_ += static_cast<double>(fill_);
    pulls_ += 1;
    stats_min_fill_ = std::min(stats_min_fill_.value_or(fill_), fill_);

    if (priming_) {
        std::fill(out.begin(), out.end(), 0.0f);
        return;
    }

    if (trim_request_ > 0) {
        // Silent frames can go without a fade. The loop stops at the first audible frame and
        // leaves 240 frames beyond this pull.
        while (fill_ > frames + trim_margin) {
            const float* f = frame(head_);
            if (!std::all_of(f, f + channels_, [](float s) { return std::fabs(s) < silence; })) break;
            drop_oldest(1);
            if (--trim_request_ == 0) break;
        }
    }

    // Saturates, since a wrapped counter would hold back the next cut.
    frames_since_cut_ = frames_since_cut_ + frames < frames_since_cut_ ? UINT64_MAX : frames_since_cut_ + frames;

    if (frames_since_cut_ >= cut_spacing && trim_request_ > 0 && crossfade_) {
        const std::size_t n = std::min(trim_request_, cut_max);
        // The headroom covers the 240 frames the fade reads past n and leaves 480 frames after
        // this pull.
        if (fill_ >= frames + n + cut_headroom) {
            // Backwards: the skipped range [head, head + 240) and the kept
            // range [head + n, head + n + 240) overlap, and each skipped frame
            // must be read before the loop overwrites it.
            for (std::size_t i = crossfade_frames; i-- > 0;) {
                // x rises from about 0.002 to 0.998, so the sound starts on the skipped audio and
                // ends on the kept audio. A request of 760 takes seven such cuts, at least 4800
                // frames apart.
                const float x = (static_cast<float>(i) + 0.5f) / static_cast<float>(crossfade_frames);
                float* kept = frame(head_ + n + i);
                const float* skipped = frame(head_ + i);
                for (std::size_t c = 0; c < channels_; ++c) kept[c] = kept[c] * x + skipped[c] * (1.0f - x);
            }
            drop_oldest(n);
            trim_request_ -= n;
            frames_since_cut_ = 0;
        }
    }

    const std::size_t had = fill_;
    const std::size_t take = std::min(frames, fill_);
    const std::size_t first = std::min(take, capacity - head_);
    std::copy_n(ring_.data() + head_ * channels_, first * channels_, out.data());
    std::copy_n(ring_.data(), (take - first) * channels_, out.data() + first * channels_);
    head_ = (head_ + take) % capacity;
    fill_ -= take;

    // Taking exactly the last frame is not an underrun; only a shortfall is.
    if (had < frames) {
        std::fill(out.begin() + static_cast<std::ptrdiff_t>(take * channels_), out.end(), 0.0f);
        priming_ = true;
        underrun_flag_ = true;
        underruns_ += 1;
    }
}

// Clearing first_push_at_ restarts the settling time, so the target cannot grow during the next 3
// s of pushes. The statistics are kept.
void JitterBuffer::reset() {
    head_ = 0;
    fill_ = 0;
    priming_ = true;
    trim_request_ = 0;
    first_push_at_.reset();
    primed_at_.reset();
    target_ = start_target;
}

// Interval counters restart here, while target_ and fill_ are current levels and stay. The minimum
// is separate from window_min_fill_, so reading statistics does not disturb the adaptation.
JitterStats JitterBuffer::take_stats() {
    JitterStats s{target_, fill_, fill_sum_, pulls_, stats_min_fill_, underruns_, trimmed_};
    stats_min_fill_.reset();
    fill_sum_ = 0;
    pulls_ = 0;
    underruns_ = 0;
    trimmed_ = 0;
    return s;
}

}  // namespace vd_audio::jitter
