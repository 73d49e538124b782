/*
 * Turns media datagrams from one sender at a time into decoded audio in a jitter buffer. receive()
 * filters by stream, settles who the current sender is, compares the sequence with the expected
 * one, conceals short gaps, decodes, and pushes concealed and decoded samples together. Each
 * sender has its own decoder and expected sequence, while out_, the jitter buffer and the counters
 * are shared between senders. take_stats() reports the counters and starts a new period; receive()
 * calls it about every ten seconds while packets play and info logging is on.
 */
#include "vd_audio/receiver.hpp"

#include <vd_base/log.hpp>
#include <vd_proto/media.hpp>

#include <cmath>
#include <limits>

namespace vd_audio::receiver {
namespace {

constexpr std::string_view target = "vd_audio::receiver";
// A new sender takes over only once the current one has been quiet this long.
constexpr std::uint64_t takeover_ns = 300'000'000;
constexpr std::uint64_t stats_every_ns = 10'000'000'000;
// A sequence further back than this is a sender that started again, not a late packet.
constexpr std::int32_t restart_gap = -50;
// Longer gaps are only counted: concealing them would play seconds of mush.
constexpr std::uint32_t conceal_max = 10;
constexpr std::size_t conceal_frames = conceal_max * libopus::frame_frames;
// The capture time is another machine's clock; a transit only means
// something when both ends share one clock, and then it is small.
constexpr double transit_limit_s = 1.0;

// Frames are counted per channel at 48 kHz, so 480 of them give 10 ms.
constexpr double frames_ms(double frames) { return frames / 48000.0 * 1000.0; }

}  // namespace

std::expected<std::unique_ptr<libopus::AudioDecoder>, std::string> sound_decoder() {
    auto decoder = libopus::Decoder::create(libopus::sound);
    if (!decoder) return std::unexpected(decoder.error());
    return std::make_unique<libopus::Decoder>(std::move(*decoder));
}

// A zero in the clock ratio becomes 1, so neither part of ratio_ is zero. to_ns(now) reads ratio_,
// which therefore has to be initialised before jitter_.
Receiver::Receiver(ClockRatio ratio, Ticks now, const libopus::StreamConfig& config, DecoderFactory decoder_factory)
    : ratio_{ratio.numerator == 0 ? 1 : ratio.numerator, ratio.denominator == 0 ? 1 : ratio.denominator},
      config_(config),
      decoder_factory_(std::move(decoder_factory)),
      jitter_(std::make_shared<jitter::SharedJitter>(config.channels, to_ns(now))),
      transit_min_(std::numeric_limits<double>::infinity()),
      transit_max_(-std::numeric_limits<double>::infinity()),
      stats_since_(now) {
    // Sized for the most one packet can bring: ten concealed packets and
    // one that decodes to 120 ms, the longest an Opus packet carries.
    out_.reserve(config.channels * (conceal_frames + libopus::max_packet_frames));
}

std::uint64_t Receiver::to_ns(Ticks ticks) const { return ratio_.to_ns(ticks); }
std::uint64_t Receiver::elapsed_ns(Ticks now, Ticks then) const { return ratio_.elapsed_ns(now, then); }

ReceiveOutcome Receiver::receive(std::span<const std::uint8_t> datagram, std::uint64_t sender, Ticks now) {
    auto packet = vd_proto::MediaHeader::view(datagram);
    if (!packet || packet->stream != config_.stream_id) return ReceiveOutcome::NotMine;

    // A refused packet leaves last_heard_at_ alone, so the wait runs from the current sender's
    // last packet: another sender is refused after 299 ms and takes over at 300 ms.
    if (current_sender_ && *current_sender_ != sender && elapsed_ns(now, last_heard_at_) < takeover_ns) {
        return ReceiveOutcome::OtherSender;
    }
    // An empty optional compares unequal to a value, so the first sender comes through here too.
    // The old sender's entry stays in senders_, so it resumes with its own decoder and sequence if
    // it returns.
    if (current_sender_ != sender) {
        current_sender_ = sender;
        jitter_->with([](jitter::JitterBuffer& b) { b.reset(); });
    }
    // Set before the sequence check, so late packets also count as a sign of life.
    last_heard_at_ = now;
    last_packet_at_ = now;

    auto it = senders_.find(sender);
    if (it == senders_.end()) {
        auto decoder = decoder_factory_();
        if (!decoder) {
            vd_base::log::warn(target, "{}: Opus decoder unavailable: {}", config_.name, decoder.error());
            // Nothing has been stored for this sender yet, so its next packet tries the factory
            // again.
            return ReceiveOutcome::NoDecoder;
        }
        it = senders_.emplace(sender, Entry{std::nullopt, std::move(*decoder)}).first;
    }
    Entry& entry = it->second;

    out_.clear();
    const std::uint32_t s = packet->sequence;
    if (entry.expected) {
        const std::uint32_t e = *entry.expected;
        // An unsigned difference read as signed survives wraparound: 2 after an expected
        // 4294967294 gives 4, not a huge step back. With 1000 expected, 960 gives -40 and is late,
        // a repeated 999 gives -1 and is late too, and 3 gives -997, a restart.
        const auto d = static_cast<std::int32_t>(s - e);
        if (d < restart_gap) {
            vd_base::log::info(target, "{}: the sender started over (packet {} after {})", config_.name, s, e - 1);
        } else if (d < 0) {
            late_ += 1;
            return ReceiveOutcome::Late;
        } else if (d > 0) {
            const auto missing = static_cast<std::uint32_t>(d);
            lost_ += missing;
            if (missing <= conceal_max) {
                for (std::uint32_t i = 0; i < missing; ++i) {
                    // The concealment fills its share with silence where it
                    // fails, so the audio after it stays in place.
                    (void)entry.decoder->conceal(config_.channels * libopus::frame_frames, out_);
                }
            }
        }
    }
    // Moved on before decoding, so a packet that fails to decode isn't also counted as lost when
    // the next one comes. After a restart this adopts the new numbering.
    entry.expected = s + 1;

    const std::size_t before = out_.size();
    auto decoded = entry.decoder->decode(packet->payload, out_);
    if (!decoded) {
        // Cuts off whatever the failed decode appended but keeps the concealment before it, which
        // is still pushed below.
        out_.resize(before);
        decode_errors_ += 1;
        vd_base::log::debug(target, "{}: can't decode packet {}: {}", config_.name, s, decoded.error());
    }
    if (!out_.empty()) {
        const std::uint64_t now_ns = to_ns(now);
        jitter_->with([&](jitter::JitterBuffer& b) { b.push(out_, now_ns); });
    }
    if (!decoded) return ReceiveOutcome::DecodeFailed;

    packets_ += 1;
    record_transit(now, packet->timestamp);
    // With info logging off the counters aren't taken here and keep growing until take_stats() is
    // called from elsewhere.
    if (elapsed_ns(now, stats_since_) >= stats_every_ns && vd_base::log::enabled(vd_base::log::Level::Info)) {
        vd_base::log::info(target, "{}", to_text(take_stats(now)));
    }
    return ReceiveOutcome::Played;
}

void Receiver::record_transit(Ticks now, Ticks capture) {
    // Signed and wide: the host's clock may be behind ours, and a hostile
    // capture time must not overflow the conversion.
    const bool behind = capture > now;
    // Ticks are unsigned, so the smaller is taken from the larger and the sign is put back
    // afterwards: a capture time 2 ms ahead of now gives a transit of -0.002 s.
    const std::uint64_t ns = ratio_.to_ns(behind ? capture - now : now - capture);
    if (static_cast<double>(ns) / 1e9 >= transit_limit_s) return;
    const double t = (behind ? -1.0 : 1.0) * static_cast<double>(ns) / 1e9;
    transit_min_ = std::min(transit_min_, t);
    transit_max_ = std::max(transit_max_, t);
    transit_sum_ += t;
    transit_count_ += 1;
}

ReceiverStats Receiver::take_stats(Ticks now) {
    ReceiverStats s;
    s.name = config_.name;
    s.packets = packets_;
    s.lost = lost_;
    s.late = late_;
    s.decode_errors = decode_errors_;
    // With no transit recorded the minimum and maximum are still infinite, so the field stays
    // empty.
    if (transit_count_ > 0) {
        s.transit = Transit{transit_sum_ / static_cast<double>(transit_count_) * 1000, transit_min_ * 1000,
                            transit_max_ * 1000};
    }
    const jitter::JitterStats j = jitter_->with([](jitter::JitterBuffer& b) { return b.take_stats(); });

    packets_ = lost_ = late_ = decode_errors_ = 0;
    // Opposite infinities let the first transit of the new period replace both.
    transit_min_ = std::numeric_limits<double>::infinity();
    transit_max_ = -std::numeric_limits<double>::infinity();
    transit_sum_ = 0;
    transit_count_ = 0;
    const Ticks since = stats_since_;
    stats_since_ = now;

    s.seconds = static_cast<double>(elapsed_ns(now, since)) / 1e9;
    s.target_ms = frames_ms(static_cast<double>(j.target));
    s.fill_avg_ms = j.pulls > 0 ? frames_ms(j.fill_sum / static_cast<double>(j.pulls)) : 0;
    s.fill_min_ms = j.min_fill ? frames_ms(static_cast<double>(*j.min_fill)) : 0;
    s.trimmed_ms = frames_ms(static_cast<double>(j.trimmed));
    s.underruns = j.underruns;
    s.fill_now_ms = frames_ms(static_cast<double>(j.fill));
    return s;
}

std::string to_text(const ReceiverStats& s) {
    std::string line = fmt::format(
        "{}: {} packets/{}s lost={} late={} buffer target={:.0f}ms fill avg={:.1f} min={:.1f}ms underruns={} "
        "trimmed={:.0f}ms",
        s.name, s.packets, static_cast<long long>(std::round(s.seconds)), s.lost, s.late, s.target_ms, s.fill_avg_ms,
        s.fill_min_ms, s.underruns, s.trimmed_ms);
    if (s.decode_errors > 0) line += fmt::format(" decode errors={}", s.decode_errors);
    if (s.transit) line += fmt::format(" transit avg={:.1f} min={:.1f} max={:.1f}ms", s.transit->avg_ms, s.transit->min_ms, s.transit->max_ms);
    return line;
}

}  // namespace vd_audio::receiver
