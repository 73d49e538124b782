#pragma once
// The microphone sender: 48000 Hz mono samples with their capture time in,
// media packets of 10 ms Opus frames out to the session's "mic" channel. On
// the way it measures the peak level for the window's meter and keeps the
// sending statistics. Only the capture thread (or the test signal) calls it.

#include "vd_audio/clock.hpp"
#include "vd_audio/libopus.hpp"

#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace vd_audio::sender {

std::expected<libopus::Encoder, std::string> mic_encoder();

// Where the sender's output goes; the session window provides both.
struct SendContext {
    // The window's microphone sink: under its lock, hands the packet to the
    // session when one holds the microphone, else drops it.
    std::function<void(std::vector<std::uint8_t> packet)> sink;
    // The level meter's window event.
    std::function<void(float peak)> level;
    // When the last level went out; one second before the start sends the first at once.
    Ticks last_level_at = 0;
};

class Sender {
public:
    // `start` begins the first statistics interval; `clock` times each hand-over.
    Sender(libopus::Encoder encoder, SendContext context, const Clock& clock, Ticks start,
           ClockRatio ratio = {}, const libopus::StreamConfig& config = libopus::mic);

    // New samples whose first was captured at `capture_time`; encodes and
    // sends every complete frame. Failures are counted and logged.
    void push_samples(std::span<const float> samples, Ticks capture_time);

    std::uint64_t encode_errors() const { return encode_errors_; }

private:
    Ticks duration(std::size_t samples) const;
    void hand_over(std::vector<std::uint8_t> payload, Ticks capture_time);

    libopus::Encoder encoder_;
    std::vector<float> pending_;
    std::optional<float> level_;
    const libopus::StreamConfig& config_;
    ClockRatio ratio_;
    std::uint32_t sequence_ = 0;
    std::uint64_t frames_since_level_ = 0;
    float peak_ = 0;
    std::uint64_t encode_errors_ = 0;

    SendContext context_;
    const Clock& clock_;
    std::uint64_t sent_ = 0;
    double transit_sum_ = 0, transit_max_ = 0;
    Ticks report_at_;
};

}  // namespace vd_audio::sender
