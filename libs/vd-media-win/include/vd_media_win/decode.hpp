#pragma once
// The decoding half of the video pipeline: the device a session window's
// decode thread shares between decoding and drawing, and the decoder that
// turns one H.264 access unit into at most one NV12 picture. The decoder
// opens lazily on the stream's first SPS, feeds nothing until an IDR unit that
// carries its SPS, and falls back to software when the hardware refuses.

#include <vd_base/time.hpp>
#include <vd_media/h264.hpp>

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "vd_media_win/transform.hpp"

namespace vd_media_win::gl {
class Context;
}

namespace vd_media_win::decode {

// Copies share the drawing context and the hardware decoder device.
struct VideoDevice {
    std::string adapter = "unknown adapter";
    std::shared_ptr<gl::Context> gl;                     // the drawing side
    std::shared_ptr<transform::HardwareDevice> hardware;  // VA-API, when one opened
    bool hardware_decode = false;
    bool software = false;  // the renderer is a software rasteriser
};

// Opens the drawing context on the X display (empty: $DISPLAY) and, where a
// VA-API device with an H.264 decoder opens, hardware decoding.
std::expected<VideoDevice, std::string> create_device(std::string_view display_name = {});

// Leaves bytes uninitialised on resize: a picture's planes are written whole
// right after, and zeroing 3 MB per 1080p picture is a measurable share of a
// decode.
template <typename T>
struct UninitialisedAllocator : std::allocator<T> {
    template <typename U>
    struct rebind {
        using other = UninitialisedAllocator<U>;
    };
    UninitialisedAllocator() = default;
    template <typename U>
    UninitialisedAllocator(const UninitialisedAllocator<U>&) noexcept {}
    template <typename U>
    void construct(U* p) noexcept {
        ::new (static_cast<void*>(p)) U;
    }
    template <typename U, typename... Args>
    void construct(U* p, Args&&... args) {
        ::new (static_cast<void*>(p)) U(std::forward<Args>(args)...);
    }
};
using PictureBytes = std::vector<std::uint8_t, UninitialisedAllocator<std::uint8_t>>;

// The decoder's own frame, drawn from where it lies: the sample is kept so
// that the transform does not reuse the buffer while the picture is in use.
// Copying a 1080p picture costs a tenth of its decode.
struct Frame {
    transform::Planes planes;  // cover at least the picture's width and height
    std::shared_ptr<transform::OutputSample> sample;
};

// NV12 in memory: width x height luma bytes, then width x height / 2 bytes of
// interleaved U and V, rows back to back.
struct Cpu {
    PictureBytes bytes;
};

struct DecodedPicture {
    std::variant<Frame, Cpu> planes;
    std::uint32_t width = 0;  // the SPS's cropped size, rounded down to even
    std::uint32_t height = 0;
    bool full_range = false;
    bool bt601 = false;  // else BT.709
};

struct Pending {};
struct Skipped {};
struct Failed {
    std::string error;
};
// A stream this build cannot show, known from its SPS: its units are not fed
// until an SPS that can be shown arrives.
struct Unshowable {
    enum class Reason {
        ChromaFormat,  // not 4:2:0
        BitDepth,      // not 8 bits
        TooLarge,      // over the size limit
        Empty,         // narrower or lower than 2 pixels
    };
    Reason reason = Reason::Empty;
    std::uint64_t width = 0;  // the SPS's cropped size
    std::uint64_t height = 0;
    std::uint32_t chroma_format_idc = 1;
    std::uint32_t bit_depth = 8;  // the larger of luma and chroma

    bool operator==(const Unshowable&) const = default;
};
using DecodeOutcome = std::variant<DecodedPicture, Pending, Skipped, Failed, Unshowable>;

// Why the pictures of this SPS cannot be shown here (NV12 of at least 2x2), if they cannot.
std::optional<Unshowable> unshowable(const vd_media::h264::SpsInfo& sps);

// The decoder's time: the wait for a picture sleeps, and tests run it on a fake clock.
class WaitClock {
public:
    virtual ~WaitClock() = default;
    virtual vd_base::Instant now() = 0;
    virtual void sleep(vd_base::Duration d) = 0;
};

struct Backend {
    transform::Factory create_transform;
    std::shared_ptr<WaitClock> clock;
};

// libavcodec on the steady clock.
Backend default_backend();

// Decode thread only.
class Decoder {
public:
    explicit Decoder(std::optional<VideoDevice> device);
    Decoder(std::optional<VideoDevice> device, Backend backend);
    Decoder(Decoder&&) noexcept;
    Decoder& operator=(Decoder&&) noexcept;
    ~Decoder();

    DecodeOutcome decode(std::span<const std::uint8_t> access_unit);

    std::expected<void, std::string> open(const vd_media::h264::SpsInfo& sps);
    std::expected<void, std::string> choose_output();
    std::expected<std::optional<DecodedPicture>, std::string> drain();
    void flush();
    void release();

    // "libavcodec H.264 (VA-API on {adapter})" or "libavcodec H.264 (software)":
    // what decoded the last picture (before the first, what was set up).
    std::string describe() const;

    const std::optional<vd_media::h264::SpsInfo>& sps() const { return sps_; }
    const std::optional<VideoDevice>& device() const { return device_; }
    transform::FrameSize frame_size() const { return frame_size_; }
    bool is_open() const { return transform_ != nullptr; }
    bool started() const { return started_; }
    bool hardware() const { return hardware_; }

private:
    std::expected<DecodedPicture, std::string> take_picture(std::unique_ptr<transform::OutputSample> sample);
    Unshowable stop_feeding(Unshowable why);

    Backend backend_;
    std::optional<VideoDevice> device_;
    std::unique_ptr<transform::Transform> transform_;
    transform::FrameSize frame_size_;
    std::int64_t clock_ = 0;
    std::optional<vd_media::h264::SpsInfo> sps_;
    std::optional<Unshowable> unshowable_;
    bool bound_ = false;     // the transform was given the hardware device
    bool hardware_ = false;  // and its pictures come from the hardware
    bool started_ = false;
};

}  // namespace vd_media_win::decode
