/*
 * Cuts incoming microphone samples into fixed frames, encodes them and hands the packets to a
 * sink, stamped with the time their first sample was captured. push_samples() collects samples in
 * pending_, keeps an incomplete frame for its next call, and gives encoded frames to hand_over(),
 * which numbers them, wraps them in a media header and measures the delay. The same loop tracks
 * the peak for the level meter. Samples must arrive in order, since frame times are counted back
 * from the newest sample.
 */
#include "vd_audio/sender.hpp"

#include <vd_base/log.hpp>
#include <vd_proto/media.hpp>

#include <cmath>
#include <limits>
#include <utility>

namespace vd_audio::sender {
namespace {

constexpr std::string_view target = "vd_audio::sender";
constexpr std::uint64_t level_frames = 4800;                  // the meter shows the peak of 100 ms
constexpr std::uint64_t level_every_ns = 100'000'000;        // and one event per 100 ms at most
constexpr std::uint64_t report_every_ns = 10'000'000'000;

}  // namespace

std::expected<libopus::Encoder, std::string> mic_encoder() { return libopus::Encoder::create(libopus::mic); }

Sender::Sender(libopus::Encoder encoder, SendContext context, const Clock& clock, Ticks start, ClockRatio ratio,
               const libopus::StreamConfig& config)
    : encoder_(std::move(encoder)),
      config_(config),
      ratio_(ratio),
      context_(std::move(context)),
      clock_(clock),
      report_at_(start) {
    pending_.reserve(3840);  // 80 ms
}

// The count covers all channels: 960 stereo samples are 480 frames, which is 10 ms in ticks.
Ticks Sender::duration(std::size_t samples) const {
    return ratio_.from_ns(static_cast<std::uint64_t>(samples / config_.channels) * 1'000'000'000 / 48000);
}

void Sender::push_samples(std::span<const float> samples, Ticks capture_time) {
    const Ticks d = duration(samples.size());
    // Clamps at the largest tick value instead of wrapping to a small one.
    const Ticks end = capture_time > std::numeric_limits<Ticks>::max() - d ? std::numeric_limits<Ticks>::max()
                                                                            : capture_time + d;
    pending_.insert(pending_.end(), samples.begin(), samples.end());

    const std::size_t frame = config_.channels * libopus::frame_frames;
    std::size_t o = 0;
    for (; o + frame <= pending_.size(); o += frame) {
        // Timed back from the end of the new samples, so frames that waited
        // here from an earlier call line up with the new ones.
        const Ticks back = duration(pending_.size() - o);
        const Ticks at = end > back ? end - back : 0;
        const std::span<const float> f{pending_.data() + o, frame};
        auto packet = encoder_.encode(f);
        for (float s : f) {
            if (!std::isnan(s)) peak_ = std::max(peak_, std::fabs(s));
        }
        frames_since_level_ += libopus::frame_frames;
        if (frames_since_level_ >= level_frames) {
            // Ten frames of 480 fill one window. If one call completes two windows, the later peak
            // replaces the earlier.
            level_ = peak_;
            peak_ = 0;
            frames_since_level_ = 0;
        }
        if (!packet) {
            encode_errors_ += 1;
            vd_base::log::debug(target, "{}: can't encode a frame: {}", config_.name, packet.error());
            // The loop step still moves o past this frame, so it is dropped and not tried again.
            continue;
        }
        hand_over(std::move(*packet), at);
    }
    pending_.erase(pending_.begin(), pending_.begin() + static_cast<std::ptrdiff_t>(o));

    if (level_) {
        // level_ is emptied even if the rate limit below holds the peak back, so a stale peak
        // isn't sent later.
        const float peak = *std::exchange(level_, std::nullopt);
        const Ticks now = clock_.now();
        if (ratio_.elapsed_ns(now, context_.last_level_at) >= level_every_ns) {
            context_.last_level_at = now;
            if (context_.level) context_.level(peak);
        }
    }
}

void Sender::hand_over(std::vector<std::uint8_t> payload, Ticks capture_time) {
    const vd_proto::MediaPacket packet{static_cast<std::uint8_t>(config_.stream_id),
                                       static_cast<std::uint16_t>(libopus::frame_frames), sequence_++, capture_time,
                                       std::move(payload)};
    if (context_.sink) context_.sink(vd_proto::MediaHeader::encode(packet));

    // From the moment the frame was complete to the moment it was handed over.
    const Ticks now = clock_.now();
    // capture_time marks the frame's first sample, so the frame's own length comes off: a 10 ms
    // frame handed over 13 ms after that time counts as 3 ms. In doubles the result may go below
    // zero, where unsigned ticks would wrap.
    const double ticks = static_cast<double>(now) - static_cast<double>(capture_time) -
                         static_cast<double>(duration(config_.channels * libopus::frame_frames));
    // The ratio turns ticks into nanoseconds, and a zero in either part is taken as 1 so the
    // division holds.
    const double transit = ticks * std::max(ratio_.numerator, 1u) / std::max(ratio_.denominator, 1u) / 1e6;
    sent_ += 1;
    transit_sum_ += transit;
    transit_max_ = std::max(transit_max_, transit);

    if (ratio_.elapsed_ns(now, report_at_) > report_every_ns) {
        vd_base::log::info(target, "mic: sent {} packets/10s, ready→sent avg {:.1f} max {:.1f} ms", sent_,
                           transit_sum_ / static_cast<double>(sent_), transit_max_);
        sent_ = 0;
        transit_sum_ = 0;
        transit_max_ = 0;
        report_at_ = now;
    }
}

}  // namespace vd_audio::sender
