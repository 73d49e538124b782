// The decoder layer on libavcodec: the H.264 decoder behind the transform
// interface, with VA-API surfaces read back into memory as NV12.

#include <vd_base/log.hpp>

#include <algorithm>
#include <array>

#include "libav.hpp"
#include "vd_media_win/transform.hpp"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/hwcontext.h>
#include <libavutil/hwcontext_vaapi.h>
#include <libavutil/pixdesc.h>
#include <va/va.h>
}

namespace vd_media_win::libav {

std::string error_text(int code) {
    std::array<char, AV_ERROR_MAX_STRING_SIZE> buf{};
    av_strerror(code, buf.data(), buf.size());
    return fmt::format("{} (error {})", buf.data(), code);
}

namespace {

using transform::Failure;

Failure failure(int code) { return Failure{error_text(code)}; }

struct FrameDeleter {
    void operator()(AVFrame* f) const { av_frame_free(&f); }
};
using FramePtr = std::unique_ptr<AVFrame, FrameDeleter>;

// Drops one reference. The device itself lives on while another holder, such as a decoder context,
// keeps its own.
struct BufferDeleter {
    void operator()(AVBufferRef* b) const { av_buffer_unref(&b); }
};
using BufferPtr = std::unique_ptr<AVBufferRef, BufferDeleter>;

// Takes over the caller's reference to the libav device. The decoder recognises its own kind of
// device by casting to this type.
class Vaapi final : public transform::HardwareDevice {
public:
    explicit Vaapi(AVBufferRef* ref) : ref(ref) {}
    BufferPtr ref;
};

// True when the driver lists one of three H.264 profiles with an entry point that decodes a whole
// bitstream. A failed query for one profile moves on to the next and does not end the search.
bool has_h264_profile(AVBufferRef* device) {
    auto* hw = reinterpret_cast<AVHWDeviceContext*>(device->data);
    auto* va = static_cast<AVVAAPIDeviceContext*>(hw->hwctx);
    const int max = vaMaxNumProfiles(va->display);
    if (max <= 0) return false;
    // The query is not told how long the array is, so it must have room for the driver's stated
    // maximum.
    std::vector<VAProfile> profiles(static_cast<std::size_t>(max));
    int count = 0;
    if (vaQueryConfigProfiles(va->display, profiles.data(), &count) != VA_STATUS_SUCCESS) return false;
    for (int i = 0; i < count; ++i) {
        const VAProfile p = profiles[static_cast<std::size_t>(i)];
        if (p != VAProfileH264ConstrainedBaseline && p != VAProfileH264Main && p != VAProfileH264High) continue;
        std::array<VAEntrypoint, 16> entries{};
        int n = 0;
        // The entry point query is not given a length either. A driver that could write more than
        // the 16 slots is skipped, which keeps it from writing past the array.
        if (vaMaxNumEntrypoints(va->display) > static_cast<int>(entries.size())) continue;
        if (vaQueryConfigEntrypoints(va->display, p, entries.data(), &n) != VA_STATUS_SUCCESS) continue;
        // A profile may be listed for encoding alone; VAEntrypointVLD is what shows it can be
        // decoded.
        if (std::find(entries.begin(), entries.begin() + n, VAEntrypointVLD) != entries.begin() + n) return true;
    }
    return false;
}

// One decoded picture, in memory from the start or on a VA-API surface until the first lock. After
// the read-back, frame_ is empty and mapped_ holds the picture, so a second lock does not copy
// again.
class Sample final : public transform::OutputSample {
public:
    // hardware_ is read from the member frame_, as the parameter has been moved from by then. That
    // works because frame_ is declared, and so initialised, before hardware_. The flag stays true
    // after the surface is released.
    Sample(FramePtr frame, ReadBack read_back)
        : frame_(std::move(frame)), read_back_(read_back), hardware_(frame_->format == AV_PIX_FMT_VAAPI) {}

    // The planes point into a frame this sample owns, so they are valid only while the sample
    // lives. If the read-back fails, frame_ is kept and a later lock tries again.
    std::expected<transform::Planes, Failure> lock() override {
        if (hardware_ && !mapped_) {
            FramePtr mapped{av_frame_alloc()};
            if (!mapped) return std::unexpected(Failure{"out of memory"});
            // Setting the format before the transfer asks libavutil for NV12 rather than a format
            // of its own choosing.
            mapped->format = AV_PIX_FMT_NV12;
            if (int rc = read_back_(mapped.get(), frame_.get(), 0); rc < 0) return std::unexpected(failure(rc));
            // The size is copied while the source frame still exists; the reset below gives it up.
            mapped->width = frame_->width;
            mapped->height = frame_->height;
            mapped_ = std::move(mapped);
            frame_.reset();
        }
        const AVFrame* f = mapped_ ? mapped_.get() : frame_.get();
        transform::Planes p;
        // A negative size becomes 0; cast directly, -1 would turn into 4294967295.
        p.width = static_cast<std::uint32_t>(std::max(f->width, 0));
        p.height = static_cast<std::uint32_t>(std::max(f->height, 0));
        p.y = f->data[0];
        p.y_pitch = f->linesize[0];
        switch (f->format) {
            case AV_PIX_FMT_NV12:
                // NV12 keeps U and V interleaved in one plane, so v is not set here.
                p.u = f->data[1];
                p.chroma_pitch = f->linesize[1];
                break;
            case AV_PIX_FMT_YUV420P:
            case AV_PIX_FMT_YUVJ420P:
                // Planes has a single pitch for both chroma planes, so differing ones cannot be
                // described.
                if (f->linesize[1] != f->linesize[2]) return std::unexpected(Failure{"uneven chroma planes"});
                p.u = f->data[1];
                p.v = f->data[2];
                p.chroma_pitch = f->linesize[1];
                break;
            default: {
                const char* name = av_get_pix_fmt_name(static_cast<AVPixelFormat>(f->format));
                return std::unexpected(
                    Failure{fmt::format("pictures in {} cannot be shown", name != nullptr ? name : "an unknown format")});
            }
        }
        return p;
    }

    bool from_hardware() const override { return hardware_; }

private:
    FramePtr frame_;   // the decoder's own frame; a hardware one only until it is read back
    FramePtr mapped_;  // the hardware frame's copy in memory
    ReadBack read_back_;
    bool hardware_;
};

// libavcodec calls this with the formats the stream can be decoded to, ended by AV_PIX_FMT_NONE.
// VA-API wins wherever it stands in the list; for a list of just YUV420P, that format is returned.
AVPixelFormat pick_vaapi(AVCodecContext*, const AVPixelFormat* formats) {
    for (const AVPixelFormat* f = formats; *f != AV_PIX_FMT_NONE; ++f) {
        if (*f == AV_PIX_FMT_VAAPI) return *f;
    }
    // The hardware cannot take this stream; libavcodec decodes it in software.
    return formats[0] == AV_PIX_FMT_VAAPI ? formats[1] : formats[0];
}

// Rounds up to whole 16-pixel macroblocks: 1080 + 15 is 1095, and clearing the low four bits gives
// 1088; 1920 stays 1920.
std::uint32_t align16(std::uint32_t v) { return (v + 15) & ~15u; }

// The device, if any, must be set before the input type, because set_input_type() opens the codec.
// Input is refused until then. After that, packets go in and pictures come out in separate calls,
// and a change of coded size pauses output until the caller has seen it.
class H264Decoder final : public transform::Transform {
public:
    H264Decoder(const AVCodec* codec, AVCodecContext* ctx) : codec_(codec), ctx_(ctx) {}
    ~H264Decoder() override {
        // Both free functions accept null, so this also works when the codec was never opened.
        // Freeing the context drops its device reference too.
        av_packet_free(&packet_);
        avcodec_free_context(&ctx_);
    }

    bool hardware_aware() const override {
        // The configurations are listed by index until libavcodec returns null.
        for (int i = 0;; ++i) {
            const AVCodecHWConfig* c = avcodec_get_hw_config(codec_, i);
            if (c == nullptr) return false;
            if (c->device_type == AV_HWDEVICE_TYPE_VAAPI && (c->methods & AV_CODEC_HW_CONFIG_METHOD_HW_DEVICE_CTX)) {
                return true;
            }
        }
    }

    std::expected<void, Failure> set_hardware_device(std::shared_ptr<transform::HardwareDevice> device) override {
        auto* va = dynamic_cast<Vaapi*>(device.get());
        if (va == nullptr) return std::unexpected(Failure{"not a VA-API device"});
        // The context gets its own reference, as it releases hw_device_ctx itself. It is taken
        // before the old one is dropped, so running out of memory leaves the decoder as it was.
        AVBufferRef* ref = av_buffer_ref(va->ref.get());
        if (ref == nullptr) return std::unexpected(Failure{"out of memory"});
        av_buffer_unref(&ctx_->hw_device_ctx);
        ctx_->hw_device_ctx = ref;
        ctx_->get_format = pick_vaapi;
        hardware_ = std::move(device);
        return {};
    }

    std::expected<void, Failure> set_input_type(transform::FrameSize size) override {
        if (hardware_) {
            auto* va = static_cast<Vaapi*>(hardware_.get());
            // Null means the device states no constraints, and the size is then accepted
            // unchecked. A limit of 0 or less counts as none.
            AVHWFramesConstraints* c = av_hwdevice_get_hwframe_constraints(va->ref.get(), nullptr);
            if (c != nullptr) {
                const bool fits = (c->max_width <= 0 || size.width <= static_cast<std::uint32_t>(c->max_width)) &&
                                  (c->max_height <= 0 || size.height <= static_cast<std::uint32_t>(c->max_height));
                // Copied out because the constraints are freed before the message is built.
                const int mw = c->max_width, mh = c->max_height;
                av_hwframe_constraints_free(&c);
                if (!fits) return std::unexpected(Failure{fmt::format("larger than the device's {}x{}", mw, mh)});
            }
        }
        ctx_->width = static_cast<int>(size.width);
        ctx_->height = static_cast<int>(size.height);
        if (int rc = avcodec_open2(ctx_, codec_, nullptr); rc < 0) return std::unexpected(failure(rc));
        // Allocated only after the codec has opened, so a non-null packet_ also marks the decoder
        // as open; process_input() and flush() test it.
        packet_ = av_packet_alloc();
        if (packet_ == nullptr) return std::unexpected(Failure{"out of memory"});
        // H.264 codes whole macroblocks, so a 1920x1080 stream is offered as 1920x1088. A caller
        // that sets this type then sees no stream change when the first picture's coded size is
        // the same.
        offered_ = {align16(size.width), align16(size.height)};
        return {};
    }

    std::expected<std::optional<transform::MediaType>, Failure> output_available_type(std::uint32_t index) override {
        // There is one type to offer; an empty result ends the listing.
        if (index > 0) return std::nullopt;
        return transform::MediaType{transform::Subtype::Nv12, offered_};
    }

    std::expected<void, Failure> set_output_type(const transform::MediaType& type) override {
        if (type.subtype != transform::Subtype::Nv12) return std::unexpected(Failure{"only NV12 is offered"});
        // process_output() compares each new picture's coded size with this.
        current_ = type.frame_size;
        return {};
    }

    void begin_streaming() override {}

    // The flag in InputRefused is true only when the decoder's queue is full: take pictures with
    // process_output(), then offer the same sample again. With false, waiting does not help.
    std::expected<void, transform::InputRefused> process_input(const transform::InputSample& s) override {
        if (packet_ == nullptr) return std::unexpected(transform::InputRefused{false, Failure{"not opened"}});
        // av_new_packet overwrites the fields without freeing, so the last payload must go first.
        // This also clears the flags, so a key mark does not carry over to the next sample.
        av_packet_unref(packet_);
        // av_new_packet adds the zeroed padding the bitstream reader may touch.
        if (int rc = av_new_packet(packet_, static_cast<int>(s.bytes.size())); rc < 0) {
            return std::unexpected(transform::InputRefused{false, failure(rc)});
        }
        std::copy(s.bytes.begin(), s.bytes.end(), packet_->data);
        packet_->pts = s.time;
        packet_->duration = s.duration;
        if (s.clean_point) packet_->flags |= AV_PKT_FLAG_KEY;
        const int rc = avcodec_send_packet(ctx_, packet_);
        if (rc == AVERROR(EAGAIN)) return std::unexpected(transform::InputRefused{true, failure(rc)});
        if (rc < 0) return std::unexpected(transform::InputRefused{false, failure(rc)});
        return {};
    }

    // Gives out one picture per call. With 1920x1088 set and a picture coded as 1280x720, the
    // picture is kept in held_, 1280x720 becomes the offered type and StreamChange is returned.
    // The next call finds held_ filled, skips the decoder and hands that picture out, so none is
    // lost.
    std::expected<transform::Output, Failure> process_output() override {
        if (!held_) {
            FramePtr frame{av_frame_alloc()};
            if (!frame) return std::unexpected(Failure{"out of memory"});
            const int rc = avcodec_receive_frame(ctx_, frame.get());
            if (rc == AVERROR(EAGAIN) || rc == AVERROR_EOF) return transform::OutputStatus::NeedMoreInput;
            if (rc < 0) return std::unexpected(failure(rc));
            held_ = std::move(frame);
            // The coded size, not the visible one: it includes the padding to whole macroblocks,
            // as offered_ does.
            const transform::FrameSize coded{static_cast<std::uint32_t>(ctx_->coded_width),
                                             static_cast<std::uint32_t>(ctx_->coded_height)};
            if (coded != current_) {
                offered_ = coded;
                return transform::OutputStatus::StreamChange;
            }
        }
        // Ownership moves to the sample, and held_ is left empty so the next call asks the decoder
        // again.
        return output_sample(held_.release(), av_hwframe_transfer_data);
    }

    void flush() override {
        // A picture still waiting after a stream change belongs to the old position and is dropped
        // as well.
        held_.reset();
        // Flushing needs an opened codec, which packet_ stands for.
        if (packet_ != nullptr) avcodec_flush_buffers(ctx_);
    }

private:
    const AVCodec* codec_;
    AVCodecContext* ctx_;
    AVPacket* packet_ = nullptr;
    std::shared_ptr<transform::HardwareDevice> hardware_;
    transform::FrameSize offered_;
    transform::FrameSize current_;
    FramePtr held_;  // the first picture after a stream change, given out once the new type is set
};

}  // namespace

std::unique_ptr<transform::OutputSample> output_sample(AVFrame* frame, ReadBack read_back) {
    return std::make_unique<Sample>(FramePtr{frame}, read_back);
}

std::expected<VaapiDevice, std::string> open_vaapi_device() {
    AVBufferRef* ref = nullptr;
    // With no device name given, libavutil picks the default one.
    if (int rc = av_hwdevice_ctx_create(&ref, AV_HWDEVICE_TYPE_VAAPI, nullptr, nullptr, 0); rc < 0) {
        return std::unexpected(error_text(rc));
    }
    VaapiDevice out;
    auto* hw = reinterpret_cast<AVHWDeviceContext*>(ref->data);
    // The vendor string may be null, and building a std::string from null is undefined.
    const char* vendor = vaQueryVendorString(static_cast<AVVAAPIDeviceContext*>(hw->hwctx)->display);
    out.vendor = vendor != nullptr ? vendor : "";
    out.decodes_h264 = has_h264_profile(ref);
    // From here the shared device owns the reference that av_hwdevice_ctx_create returned.
    out.device = std::make_shared<Vaapi>(ref);
    return out;
}

}  // namespace vd_media_win::libav

namespace vd_media_win::transform {

// Returns the decoder configured but not yet opened, so these context settings still take effect
// when set_input_type() opens it.
std::expected<std::unique_ptr<Transform>, Failure> create_h264_decoder(int threads) {
    const AVCodec* codec = avcodec_find_decoder(AV_CODEC_ID_H264);
    if (codec == nullptr) return std::unexpected(Failure{"libavcodec was built without it"});
    AVCodecContext* ctx = avcodec_alloc_context3(codec);
    if (ctx == nullptr) return std::unexpected(Failure{"out of memory"});
    ctx->flags |= AV_CODEC_FLAG_LOW_DELAY;
    // Frame threading would delay output by about a frame per extra thread; slice threading splits
    // the work within one picture and adds no such delay.
    ctx->thread_type = FF_THREAD_SLICE;
    ctx->thread_count = threads;  // 0: one per core; slices are spread over them
    // The decoder now owns ctx and frees it in its destructor.
    return std::make_unique<libav::H264Decoder>(codec, ctx);
}

}  // namespace vd_media_win::transform
