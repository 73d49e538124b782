#pragma once
// The decoder layer: what the decoder needs of an H.264 decoder transform,
// one access unit in and decoded pictures out, with the transform's own
// statuses (not accepting input, needs more input, stream changed). The real
// one is libavcodec's H.264 decoder; tests drive the decoder over a fake.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <variant>

namespace vd_media_win::transform {

// A failed call: the library's message and code, shown after a step name.
struct Failure {
    std::string text;
};

// A hardware decoding device a transform can be bound to (VA-API here).
class HardwareDevice {
public:
    virtual ~HardwareDevice() = default;
};

struct FrameSize {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    bool operator==(const FrameSize&) const = default;
};

enum class Subtype { Nv12, I420 };

struct MediaType {
    Subtype subtype = Subtype::Nv12;
    FrameSize frame_size;  // the decoder's frames, alignment included
};

struct InputSample {
    std::span<const std::uint8_t> bytes;  // one access unit, start codes included
    std::int64_t time = 0;                // 100 ns units
    std::int64_t duration = 0;
    bool clean_point = false;
};

// 8-bit 4:2:0 planes of one decoded picture, valid while its sample lives.
struct Planes {
    const std::uint8_t* y = nullptr;
    std::ptrdiff_t y_pitch = 0;
    const std::uint8_t* u = nullptr;  // interleaved U and V when v is null (NV12)
    const std::uint8_t* v = nullptr;
    std::ptrdiff_t chroma_pitch = 0;
    std::uint32_t width = 0;  // what the planes hold
    std::uint32_t height = 0;
};

class OutputSample {
public:
    virtual ~OutputSample() = default;
    // Maps the picture into memory. A hardware surface is read back here and
    // given back to the decoder's pool at once: the pool is small and fixed,
    // and a picture kept for drawing must not hold one.
    virtual std::expected<Planes, Failure> lock() = 0;
    // Whether the hardware decoded this picture: a transform bound to a
    // device still decodes a stream the device cannot take in software.
    virtual bool from_hardware() const = 0;
};

struct InputRefused {
    bool not_accepting = false;  // the transform wants its output read first
    Failure failure;
};

enum class OutputStatus { NeedMoreInput, StreamChange };
using Output = std::variant<std::unique_ptr<OutputSample>, OutputStatus>;

class Transform {
public:
    virtual ~Transform() = default;

    virtual bool hardware_aware() const = 0;
    virtual std::expected<void, Failure> set_hardware_device(std::shared_ptr<HardwareDevice> device) = 0;
    virtual std::expected<void, Failure> set_input_type(FrameSize size) = 0;
    // The output types on offer, by index; nothing past the last one.
    virtual std::expected<std::optional<MediaType>, Failure> output_available_type(std::uint32_t index) = 0;
    virtual std::expected<void, Failure> set_output_type(const MediaType& type) = 0;
    virtual void begin_streaming() = 0;
    virtual std::expected<void, InputRefused> process_input(const InputSample& sample) = 0;
    virtual std::expected<Output, Failure> process_output() = 0;
    virtual void flush() = 0;
};

using Factory = std::function<std::expected<std::unique_ptr<Transform>, Failure>()>;

// libavcodec's H.264 decoder in low-delay mode with slice threads only: frame
// threads would hold pictures back and break one unit in, one picture out.
// Threads 0: one per core.
std::expected<std::unique_ptr<Transform>, Failure> create_h264_decoder(int threads = 0);

}  // namespace vd_media_win::transform
