#pragma once
// The thin layer over libopus the audio subsystem uses: the two stream
// configurations of the system, the microphone's encoder and the host
// sound's decoder, each with its scratch buffer made once. Every libopus
// failure becomes a text; nothing here stops the program on bad input.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

struct OpusEncoder;
struct OpusDecoder;

namespace vd_audio::libopus {

inline constexpr std::uint32_t sample_rate = 48000;
// One codec frame: 10 ms.
inline constexpr std::size_t frame_frames = 480;
// The longest one Opus packet can carry: 120 ms.
inline constexpr std::size_t max_packet_frames = 5760;

struct StreamConfig {
    std::string_view name;  // the subject of the sender's and receiver's log lines
    std::size_t channels;
    std::uint32_t bitrate;  // bits per second; the encoder's only
    std::uint32_t stream_id;
};

// The only two streams there are: this side's microphone, the host's sound.
inline constexpr StreamConfig mic{"mic", 1, 64000, 1};
inline constexpr StreamConfig sound{"sound", 2, 128000, 2};

// "{subject}: {text for the code} ({code})".
std::string error_text(std::string_view subject, int code);

class Encoder {
public:
    static std::expected<Encoder, std::string> create(const StreamConfig& config);

    Encoder(Encoder&&) noexcept;
    Encoder& operator=(Encoder&&) noexcept;
    ~Encoder();

    // One encoder control with one integer; `what` names the setting in the error.
    std::expected<void, std::string> set(int request, std::int32_t value, std::string_view what);
    // Exactly one 10 ms frame of `channels` x 480 samples; the Opus packet.
    std::expected<std::vector<std::uint8_t>, std::string> encode(std::span<const float> samples);

    std::size_t channels() const { return channels_; }

private:
    Encoder(OpusEncoder* state, std::size_t channels);
    OpusEncoder* state_ = nullptr;
    std::size_t channels_ = 0;
    std::vector<std::uint8_t> scratch_;
};

// What the receiver holds of a decoder, so a test can stand in for libopus.
class AudioDecoder {
public:
    virtual ~AudioDecoder() = default;
    // Decodes one packet and appends frames x channels samples to `out`.
    virtual std::expected<void, std::string> decode(std::span<const std::uint8_t> packet, std::vector<float>& out) = 0;
    // Appends exactly `samples` samples (whole frames of them) of
    // packet-loss concealment, silence where libopus stops producing.
    virtual std::expected<void, std::string> conceal(std::size_t samples, std::vector<float>& out) = 0;
};

class Decoder final : public AudioDecoder {
public:
    static std::expected<Decoder, std::string> create(const StreamConfig& config);

    Decoder(Decoder&&) noexcept;
    Decoder& operator=(Decoder&&) noexcept;
    ~Decoder() override;

    std::expected<void, std::string> decode(std::span<const std::uint8_t> packet, std::vector<float>& out) override;
    std::expected<void, std::string> conceal(std::size_t samples, std::vector<float>& out) override;

    std::size_t channels() const { return channels_; }

private:
    Decoder(OpusDecoder* state, std::size_t channels);
    OpusDecoder* state_ = nullptr;
    std::size_t channels_ = 0;
    std::vector<float> scratch_;
};

}  // namespace vd_audio::libopus
