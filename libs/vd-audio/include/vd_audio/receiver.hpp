#pragma once
// The host's sound stream, from media packets to samples in the jitter
// buffer: it keeps to one sender at a time, drops duplicates and late
// packets (it does not reorder), conceals short gaps, decodes, pushes, and
// keeps the stream's statistics. Every datagram is untrusted; none can
// stall it, crash it or grow its memory.
//
// No clock inside: `now` is the host clock in ticks, passed by the player.

#include "vd_audio/clock.hpp"
#include "vd_audio/jitter.hpp"
#include "vd_audio/libopus.hpp"

#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <unordered_map>
#include <vector>

namespace vd_audio::receiver {

using DecoderFactory = std::function<std::expected<std::unique_ptr<libopus::AudioDecoder>, std::string>()>;

// A decoder of the host's "sound" stream.
std::expected<std::unique_ptr<libopus::AudioDecoder>, std::string> sound_decoder();

enum class ReceiveOutcome { Played, NotMine, OtherSender, Late, NoDecoder, DecodeFailed };

struct Transit {
    double avg_ms, min_ms, max_ms;
};

struct ReceiverStats {
    std::string_view name;
    double seconds = 0;
    std::uint64_t packets = 0, lost = 0, late = 0, decode_errors = 0;
    double target_ms = 0, fill_avg_ms = 0, fill_min_ms = 0, trimmed_ms = 0;
    std::uint64_t underruns = 0;
    double fill_now_ms = 0;
    std::optional<Transit> transit;
};

// The statistics line of the log.
std::string to_text(const ReceiverStats& stats);

class Receiver {
public:
    Receiver(ClockRatio ratio, Ticks now, const libopus::StreamConfig& config,
             DecoderFactory decoder_factory = sound_decoder);

    ReceiveOutcome receive(std::span<const std::uint8_t> datagram, std::uint64_t sender, Ticks now);
    ReceiverStats take_stats(Ticks now);

    const std::shared_ptr<jitter::SharedJitter>& jitter() const { return jitter_; }
    // When the current sender's last packet was accepted; the player's
    // watch closes the output 3 s after it.
    std::optional<Ticks> last_packet_at() const { return last_packet_at_; }

private:
    struct Entry {
        std::optional<std::uint32_t> expected;
        std::unique_ptr<libopus::AudioDecoder> decoder;
    };
    std::uint64_t to_ns(Ticks ticks) const;
    std::uint64_t elapsed_ns(Ticks now, Ticks then) const;
    void record_transit(Ticks now, Ticks capture);

    ClockRatio ratio_;
    std::optional<std::uint64_t> current_sender_;
    std::optional<Ticks> last_packet_at_;
    std::vector<float> out_;
    const libopus::StreamConfig& config_;
    DecoderFactory decoder_factory_;
    std::shared_ptr<jitter::SharedJitter> jitter_;
    std::unordered_map<std::uint64_t, Entry> senders_;
    Ticks last_heard_at_ = 0;
    std::uint64_t packets_ = 0, lost_ = 0, late_ = 0, decode_errors_ = 0;
    double transit_min_, transit_max_, transit_sum_ = 0;
    std::uint64_t transit_count_ = 0;
    Ticks stats_since_;
};

}  // namespace vd_audio::receiver
