#include "vd_media_win/decode.hpp"

#include <vd_base/log.hpp>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <thread>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace vd_media_win::decode {

namespace {

constexpr std::string_view target = "vd_media_win::decode";
// One sixtieth of a second in 100 ns units. The host's units carry no times
// the decoder could use; evenly rising ones keep it from reordering anything.
constexpr std::int64_t sample_duration = 166667;
constexpr int drain_passes = 16;
constexpr auto picture_wait_limit = std::chrono::nanoseconds{25'000'000};
constexpr auto picture_wait_step = std::chrono::microseconds{500};

class SteadyClock final : public WaitClock {
public:
    vd_base::Instant now() override { return vd_base::Clock::now(); }
    void sleep(vd_base::Duration d) override { std::this_thread::sleep_for(d); }
};

bool is_bt601(const vd_media::h264::SpsInfo& sps) {
    return sps.matrix_coefficients == 5 || sps.matrix_coefficients == 6;
}

std::uint32_t even(std::uint32_t v) { return v & ~1u; }

void interleave(std::uint8_t* dst, const std::uint8_t* u, const std::uint8_t* v, std::size_t pairs) {
    std::size_t i = 0;
#if defined(__SSE2__)
    for (; i + 16 <= pairs; i += 16) {
        const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(u + i));
        const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(v + i));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + 2 * i), _mm_unpacklo_epi8(a, b));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + 2 * i + 16), _mm_unpackhi_epi8(a, b));
    }
#endif
    for (; i < pairs; ++i) {
        dst[2 * i] = u[i];
        dst[2 * i + 1] = v[i];
    }
}

// Copies what the frame holds and no more: a frame smaller than the SPS says
// (a host whose slices use another SPS, a stream change in flight) leaves the
// rest zero. The planes are non-null and hold at least one row and column.
PictureBytes copy_nv12(const transform::Planes& p, std::uint32_t width, std::uint32_t height) {
    const std::size_t luma = std::size_t{width} * height;
    PictureBytes out(luma + luma / 2);
    std::uint8_t* dst = out.data();
    const std::size_t cols = std::min(width, p.width);
    const std::size_t rows = std::min(height, p.height);
    for (std::size_t r = 0; r < rows; ++r) {
        std::memcpy(dst + r * width, p.y + r * p.y_pitch, cols);
        std::memset(dst + r * width + cols, 0, width - cols);
    }
    std::memset(dst + rows * width, 0, (height - rows) * std::size_t{width});

    const std::size_t pairs = std::min<std::size_t>(width / 2, (std::size_t{p.width} + 1) / 2);
    const std::size_t chroma_rows = std::min<std::size_t>(height / 2, (std::size_t{p.height} + 1) / 2);
    std::uint8_t* uv = dst + luma;
    for (std::size_t r = 0; r < chroma_rows; ++r) {
        std::uint8_t* row = uv + r * width;
        if (p.v == nullptr) {
            std::memcpy(row, p.u + r * p.chroma_pitch, pairs * 2);
        } else {
            interleave(row, p.u + r * p.chroma_pitch, p.v + r * p.chroma_pitch, pairs);
        }
        std::memset(row + pairs * 2, 0, width - pairs * 2);
    }
    std::memset(uv + chroma_rows * width, 0, (height / 2 - chroma_rows) * std::size_t{width});
    return out;
}

std::string one_decimal_ms(vd_base::Duration d) {
    return fmt::format("{:.1f}", std::chrono::duration<double, std::milli>(d).count());
}

}  // namespace

std::optional<Unshowable> unshowable(const vd_media::h264::SpsInfo& sps) {
    Unshowable why{Unshowable::Reason::Empty, sps.width, sps.height, sps.chroma_format_idc,
                   std::max(sps.bit_depth_luma, sps.bit_depth_chroma)};
    if (sps.chroma_format_idc != 1) {
        why.reason = Unshowable::Reason::ChromaFormat;
    } else if (why.bit_depth != 8) {
        why.reason = Unshowable::Reason::BitDepth;
    } else if (even(sps.width) == 0 || even(sps.height) == 0) {
        why.reason = Unshowable::Reason::Empty;
    } else {
        return std::nullopt;
    }
    return why;
}

Backend default_backend() {
    return Backend{[] { return transform::create_h264_decoder(); }, std::make_shared<SteadyClock>()};
}

Decoder::Decoder(std::optional<VideoDevice> device) : Decoder(std::move(device), default_backend()) {}

Decoder::Decoder(std::optional<VideoDevice> device, Backend backend)
    : backend_(std::move(backend)), device_(std::move(device)) {}

Decoder::Decoder(Decoder&&) noexcept = default;
Decoder& Decoder::operator=(Decoder&&) noexcept = default;

Decoder::~Decoder() { release(); }

std::string Decoder::describe() const {
    if (hardware_ && device_) return fmt::format("libavcodec H.264 (VA-API on {})", device_->adapter);
    return "libavcodec H.264 (software)";
}

void Decoder::release() {
    transform_.reset();
    bound_ = false;
    hardware_ = false;
}

Unshowable Decoder::stop_feeding(Unshowable why) {
    // The next SPS that can be shown opens a fresh transform.
    release();
    sps_.reset();
    started_ = false;
    unshowable_ = why;
    return why;
}

void Decoder::flush() {
    if (transform_) transform_->flush();
    started_ = false;
}

std::expected<void, std::string> Decoder::open(const vd_media::h264::SpsInfo& sps) {
    release();
    auto created = backend_.create_transform();
    if (!created) return std::unexpected("no H.264 decoder (libavcodec): " + created.error().text);
    auto transform = std::move(*created);

    if (device_ && device_->hardware_decode && device_->hardware && transform->hardware_aware()) {
        if (auto bound = transform->set_hardware_device(device_->hardware); bound) {
            bound_ = true;
            hardware_ = true;
        } else {
            vd_base::log::info(target, "decoder: {} refused VA-API ({}); decoding in software", device_->adapter,
                               bound.error().text);
        }
    }

    if (auto accepted = transform->set_input_type({sps.width, sps.height}); !accepted) {
        if (hardware_) {
            vd_base::log::info(target, "decoder: VA-API refused {}x{} ({}); decoding in software", sps.width,
                               sps.height, accepted.error().text);
            // Given up for the life of this decoder's copy of the device.
            device_->hardware_decode = false;
            bound_ = false;
            hardware_ = false;
            return open(sps);
        }
        bound_ = false;
        hardware_ = false;
        return std::unexpected("H.264 input type: " + accepted.error().text);
    }

    transform_ = std::move(transform);
    if (auto chosen = choose_output(); !chosen) return chosen;
    transform_->begin_streaming();

    vd_base::log::info(target, "decoder: {} {}x{}, {} range{}", describe(), sps.width, sps.height,
                       sps.full_range ? "full" : "video", is_bt601(sps) ? ", BT.601" : "");
    return {};
}

std::expected<void, std::string> Decoder::choose_output() {
    if (!transform_) return std::unexpected("no decoder");
    auto fail = [this](std::string error) -> std::expected<void, std::string> {
        // A transform without an output type can decode nothing; closing it
        // lets the next SPS open a fresh one instead of failing to the end.
        release();
        frame_size_ = {};
        return std::unexpected(std::move(error));
    };
    std::optional<transform::MediaType> nv12;
    for (std::uint32_t i = 0;; ++i) {
        auto type = transform_->output_available_type(i);
        if (!type) return fail("decoder output types: " + type.error().text);
        if (!*type) return fail("the H.264 decoder offers no NV12 output");
        if ((*type)->subtype == transform::Subtype::Nv12) {
            nv12 = **type;
            break;
        }
    }
    if (auto set = transform_->set_output_type(*nv12); !set) return fail("NV12 output type: " + set.error().text);
    frame_size_ = nv12->frame_size;
    return {};
}

std::expected<DecodedPicture, std::string> Decoder::take_picture(std::unique_ptr<transform::OutputSample> sample) {
    if (!sps_) return std::unexpected("picture before any SPS");
    const std::uint32_t width = even(sps_->width);
    const std::uint32_t height = even(sps_->height);
    // Never a picture whose rows cannot be read at its width.
    if (width == 0 || height == 0) return std::unexpected(fmt::format("empty picture: {}x{}", width, height));
    auto planes = sample->lock();
    if (!planes) return std::unexpected("lock picture: " + planes.error().text);
    if (planes->y == nullptr || planes->u == nullptr || planes->width == 0 || planes->height == 0) {
        return std::unexpected(fmt::format("lock picture: an empty frame of {}x{}", planes->width, planes->height));
    }
    if (planes->y_pitch <= 0 || planes->chroma_pitch <= 0) return std::unexpected("bottom-up picture");
    const bool from_hardware = bound_ && sample->from_hardware();
    if (hardware_ && !from_hardware) {
        vd_base::log::info(target, "decoder: VA-API can't take this stream; libavcodec decodes it in software");
    }
    hardware_ = from_hardware;
    DecodedPicture picture;
    if (planes->width >= width && planes->height >= height) {
        picture.planes = Frame{*planes, std::move(sample)};
    } else {
        // The frame holds less than the SPS says: copy what there is, zeros around it.
        picture.planes = Cpu{copy_nv12(*planes, width, height)};
    }
    picture.width = width;
    picture.height = height;
    picture.full_range = sps_->full_range;
    picture.bt601 = is_bt601(*sps_);
    return picture;
}

std::expected<std::optional<DecodedPicture>, std::string> Decoder::drain() {
    std::optional<DecodedPicture> kept;
    for (int pass = 0; pass < drain_passes; ++pass) {
        if (!transform_) return std::unexpected("no decoder");
        auto out = transform_->process_output();
        if (!out) return std::unexpected("libavcodec decode: " + out.error().text);
        if (auto* status = std::get_if<transform::OutputStatus>(&*out)) {
            if (*status == transform::OutputStatus::NeedMoreInput) return kept;
            if (auto chosen = choose_output(); !chosen) return std::unexpected(chosen.error());
            const auto size = sps_ ? transform::FrameSize{sps_->width, sps_->height} : frame_size_;
            vd_base::log::info(target, "decoder: stream changed to {}x{} (frames of {}x{})", size.width, size.height,
                               frame_size_.width, frame_size_.height);
            continue;
        }
        auto picture = take_picture(std::move(std::get<std::unique_ptr<transform::OutputSample>>(*out)));
        if (!picture) return std::unexpected(picture.error());
        kept = std::move(*picture);
    }
    return kept;
}

DecodeOutcome Decoder::decode(std::span<const std::uint8_t> access_unit) {
    namespace h264 = vd_media::h264;
    const auto nals = h264::split_nals(access_unit);
    bool idr = false;
    bool slice = false;
    const h264::NalSlice* sps_nal = nullptr;
    for (const auto& nal : nals) {
        const auto type = h264::nal_type(nal);
        idr = idr || type == h264::nal_idr;
        slice = slice || (type >= 1 && type <= 5);
        if (type == h264::nal_sps && sps_nal == nullptr) sps_nal = &nal;
    }

    bool sps_parsed = false;
    if (sps_nal != nullptr) {
        auto sps = h264::parse_sps(*sps_nal);
        if (!sps && sps.error().reason == h264::SpsRefused::Reason::TooLarge) {
            return stop_feeding(Unshowable{Unshowable::Reason::TooLarge, sps.error().width, sps.error().height});
        }
        if (sps) {
            if (auto why = unshowable(*sps)) return stop_feeding(*why);
            unshowable_.reset();
            sps_parsed = true;
            const bool had_sps = sps_.has_value();
            sps_ = *sps;
            // A running transform announces a new size itself (a stream change).
            if (!(had_sps && transform_)) {
                if (auto opened = open(*sps); !opened) return Failed{opened.error()};
            }
        }
    }

    if (unshowable_) return *unshowable_;
    const bool keyframe = idr && sps_parsed && transform_;
    if (!transform_ || !(keyframe || started_)) return Skipped{};
    started_ = true;

    clock_ += sample_duration;
    const transform::InputSample sample{access_unit, clock_, sample_duration, idr};

    std::optional<DecodedPicture> earlier;
    if (auto fed = transform_->process_input(sample); !fed) {
        if (!fed.error().not_accepting) {
            flush();
            return Failed{"libavcodec input: " + fed.error().failure.text};
        }
        auto drained = drain();
        if (!drained) return Failed{drained.error()};
        earlier = std::move(*drained);
        if (!transform_) return Failed{"no decoder"};
        if (auto again = transform_->process_input(sample); !again) {
            flush();
            return Failed{"libavcodec input: " + again.error().failure.text};
        }
    }

    auto drained = drain();
    const auto t0 = backend_.clock->now();
    for (;;) {
        if (!drained) {
            flush();
            return Failed{drained.error()};
        }
        if (*drained) {
            const auto waited = backend_.clock->now() - t0;
            if (waited > std::chrono::nanoseconds{1'000'000}) {
                vd_base::log::debug(target, "decoder: waited {} ms for the picture", one_decimal_ms(waited));
            }
            return std::move(**drained);
        }
        if (earlier || !slice) {
            if (earlier) return std::move(*earlier);
            return Pending{};
        }
        if (backend_.clock->now() - t0 > picture_wait_limit - std::chrono::nanoseconds{1}) {
            vd_base::log::debug(target, "decoder: no picture for this access unit within 25ms");
            return Pending{};
        }
        backend_.clock->sleep(picture_wait_step);
        drained = drain();
    }
}

}  // namespace vd_media_win::decode
