/*
 * Owns libopus encoder and decoder states behind move-only classes and turns libopus error codes
 * into text. create() makes a configured object, encode() turns one exact frame of interleaved
 * floats into a packet, and decode() and conceal() append samples to the caller's vector. Results
 * are written into the object's scratch_ buffer first and then copied out. The codec state carries
 * over between calls, so one object serves one stream, with its packets given in order.
 */
#include "vd_audio/libopus.hpp"

#include <fmt/format.h>
#include <opus/opus.h>

#include <algorithm>
#include <limits>
#include <utility>

namespace vd_audio::libopus {
namespace {

// One Opus packet never needs more; a bigger buffer only hides a fault.
constexpr std::size_t max_packet_bytes = 1500;

std::string_view code_text(int code) {
    switch (code) {
        case OPUS_BAD_ARG: return "bad argument";
        case OPUS_BUFFER_TOO_SMALL: return "buffer too small";
        case OPUS_INTERNAL_ERROR: return "internal error";
        case OPUS_INVALID_PACKET: return "invalid packet";
        case OPUS_UNIMPLEMENTED: return "unimplemented";
        case OPUS_INVALID_STATE: return "invalid state";
        case OPUS_ALLOC_FAIL: return "allocation failed";
        default: return "error";
    }
}

}  // namespace

// A decode that ends in OPUS_INVALID_PACKET reads "Opus decode: invalid packet (-4)". The number
// stays in the text because code_text() folds the codes it doesn't list into "error".
std::string error_text(std::string_view subject, int code) {
    return fmt::format("{}: {} ({})", subject, code_text(code), code);
}

Encoder::Encoder(OpusEncoder* state, std::size_t channels)
    : state_(state), channels_(channels), scratch_(max_packet_bytes) {}

// Nulling the source's pointer leaves one owner, so the state is destroyed once. A moved-from
// object may only be destroyed or assigned to.
Encoder::Encoder(Encoder&& other) noexcept
    : state_(std::exchange(other.state_, nullptr)), channels_(other.channels_), scratch_(std::move(other.scratch_)) {}

Encoder& Encoder::operator=(Encoder&& other) noexcept {
    // Without this check a self-move would destroy the state and then keep the dangling pointer.
    if (this != &other) {
        if (state_) opus_encoder_destroy(state_);
        state_ = std::exchange(other.state_, nullptr);
        channels_ = other.channels_;
        scratch_ = std::move(other.scratch_);
    }
    return *this;
}

Encoder::~Encoder() {
    if (state_) opus_encoder_destroy(state_);
}

std::expected<Encoder, std::string> Encoder::create(const StreamConfig& config) {
    int error = 0;
    OpusEncoder* state = opus_encoder_create(static_cast<opus_int32>(sample_rate), static_cast<int>(config.channels),
                                             OPUS_APPLICATION_RESTRICTED_LOWDELAY, &error);
    if (!state || error != OPUS_OK) {
        if (state) opus_encoder_destroy(state);
        return std::unexpected(error_text("Opus encoder", error));
    }
    // Complexity, in-band FEC, DTX, expected loss and signal type stay at
    // libopus's defaults.
    Encoder encoder{state, config.channels};
    // The encoder object already owns the state here, so a setting that fails frees it on return.
    if (auto r = encoder.set(OPUS_SET_BITRATE_REQUEST, static_cast<std::int32_t>(config.bitrate), "bitrate"); !r) return std::unexpected(r.error());
    if (auto r = encoder.set(OPUS_SET_VBR_REQUEST, 1, "VBR"); !r) return std::unexpected(r.error());
    return encoder;
}

std::expected<void, std::string> Encoder::set(int request, std::int32_t value, std::string_view what) {
    // opus_encoder_ctl is variadic: the value has to be exactly an opus_int32, so set() suits only
    // requests that take one by value.
    int r = opus_encoder_ctl(state_, request, static_cast<opus_int32>(value));
    if (r != OPUS_OK) return std::unexpected(error_text(fmt::format("Opus encoder: can't set the {}", what), r));
    return {};
}

std::expected<std::vector<std::uint8_t>, std::string> Encoder::encode(std::span<const float> samples) {
    // The span counts the samples of all channels, while libopus is told frames per channel:
    // stereo with 480-frame frames needs 960 floats here and passes 480 below.
    const std::size_t expected = channels_ * frame_frames;
    if (samples.size() != expected) {
        return std::unexpected(fmt::format("a frame is {} samples, got {}", expected, samples.size()));
    }
    opus_int32 n = opus_encode_float(state_, samples.data(), static_cast<int>(frame_frames), scratch_.data(),
                                     static_cast<opus_int32>(scratch_.size()));
    if (n <= 0) return std::unexpected(error_text("Opus encode", n));
    return std::vector<std::uint8_t>(scratch_.begin(), scratch_.begin() + n);
}

Decoder::Decoder(OpusDecoder* state, std::size_t channels)
    : state_(state), channels_(channels), scratch_(channels * max_packet_frames, 0.0f) {}

Decoder::Decoder(Decoder&& other) noexcept
    : state_(std::exchange(other.state_, nullptr)), channels_(other.channels_), scratch_(std::move(other.scratch_)) {}

Decoder& Decoder::operator=(Decoder&& other) noexcept {
    if (this != &other) {
        if (state_) opus_decoder_destroy(state_);
        state_ = std::exchange(other.state_, nullptr);
        channels_ = other.channels_;
        scratch_ = std::move(other.scratch_);
    }
    return *this;
}

Decoder::~Decoder() {
    if (state_) opus_decoder_destroy(state_);
}

std::expected<Decoder, std::string> Decoder::create(const StreamConfig& config) {
    int error = 0;
    OpusDecoder* state =
        opus_decoder_create(static_cast<opus_int32>(sample_rate), static_cast<int>(config.channels), &error);
    if (!state || error != OPUS_OK) {
        if (state) opus_decoder_destroy(state);
        return std::unexpected(error_text("Opus decoder", error));
    }
    return Decoder{state, config.channels};
}

std::expected<void, std::string> Decoder::decode(std::span<const std::uint8_t> packet, std::vector<float>& out) {
    // libopus treats a zero-length payload as a lost packet and would conceal it instead of
    // reporting an error.
    if (packet.empty()) return std::unexpected(std::string{"empty Opus packet"});
    if (packet.size() > static_cast<std::size_t>(std::numeric_limits<opus_int32>::max())) {
        return std::unexpected(std::string{"Opus packet too large"});
    }
    int n = opus_decode_float(state_, packet.data(), static_cast<opus_int32>(packet.size()), scratch_.data(),
                              static_cast<int>(max_packet_frames), 0);
    if (n < 0) return std::unexpected(error_text("Opus decode", n));
    if (n == 0) return std::unexpected(std::string{"Opus decoder produced no samples"});
    // n is frames per channel, so 480 from a stereo packet append 960 floats. The failures above
    // return before this and leave out unchanged.
    out.insert(out.end(), scratch_.begin(), scratch_.begin() + static_cast<std::ptrdiff_t>(n) * channels_);
    return {};
}

// The length counts all channels and is rounded down to whole frames. With stereo and 480-frame
// steps, 2400 samples are 1200 frames, made as 480, 480 and 240. Even when an error is returned,
// out has grown by the full length.
std::expected<void, std::string> Decoder::conceal(std::size_t samples, std::vector<float>& out) {
    std::size_t remaining = samples / channels_;
    std::expected<void, std::string> result;
    while (remaining > 0) {
        // One Opus frame at a time: libopus conceals best in frame-sized steps.
        const std::size_t chunk = std::min(remaining, frame_frames);
        // A null packet asks libopus for concealment, which it makes only in multiples of 2.5 ms
        // (120 frames at 48 kHz). Another size is an error and ends as silence.
        int n = opus_decode_float(state_, nullptr, 0, scratch_.data(), static_cast<int>(chunk), 0);
        if (n < 0) {
            result = std::unexpected(error_text("Opus concealment", n));
            break;
        }
        // Zero progress would leave remaining unchanged and loop forever.
        if (n == 0) break;
        const std::size_t got = std::min(static_cast<std::size_t>(n), chunk);
        out.insert(out.end(), scratch_.begin(), scratch_.begin() + static_cast<std::ptrdiff_t>(got * channels_));
        remaining -= got;
    }
    // Never short: what libopus did not make is silence.
    out.insert(out.end(), remaining * channels_, 0.0f);
    return result;
}

}  // namespace vd_audio::libopus
