/*
 * Turns the host's cursor description, a base64 PNG with a size and a hot spot, into a native
 * cursor at the scale of the shown picture. The chain in from_shape decodes the text, decodes the
 * PNG to premultiplied pixels, works out the scaled geometry, resamples and creates the cursor; a
 * step that reports failure ends it with no cursor. HostCursor keeps the latest shape and at most
 * one built cursor, which it owns, and builds only when asked for a scale. It remembers a failed
 * build, so a bad image is not decoded again on each request.
 */
#include "vd_viewer/win/cursor.hpp"

#include <vd_base/base64.hpp>

#include <spng.h>

#include <algorithm>
#include <cmath>
#include <memory>

namespace vd_viewer::win::cursor {

namespace {

// Ancillary chunks (text, profiles) are no use to a cursor; this bounds what
// a hostile image can make the decoder hold.
constexpr std::size_t chunk_limit = 1 << 20;
constexpr std::size_t chunk_cache_limit = 4 << 20;

// Rounds halves away from zero and keeps the result within lo..hi, before
// converting: a product far out of range (or not a number) must not reach
// the conversion.
int rounded_within(double v, int lo, int hi) {
    // Written as a negation because every comparison with NaN is false: NaN lands here and becomes
    // lo.
    if (!(v >= lo)) return lo;
    if (v >= hi) return hi;
    return std::clamp(static_cast<int>(std::round(v)), lo, hi);
}

// Owns the decoder context so that each early return in decode_png frees it. p is null when the
// allocation failed, which the caller must check.
struct Ctx {
    spng_ctx* p = spng_ctx_new(0);
    ~Ctx() {
        if (p) spng_ctx_free(p);
    }
};

std::string png_error(int err) { return std::string{"PNG: "} + spng_strerror(err); }

}  // namespace

std::expected<Image, std::string> decode_png(std::span<const std::uint8_t> bytes) {
    Ctx ctx;
    if (!ctx.p) return std::unexpected(std::string{"PNG: out of memory"});
    // Both limits have to be in place before the header is read, so that an oversized image fails
    // there and the pixel buffer is never allocated for it.
    spng_set_image_limits(ctx.p, max_image, max_image);
    spng_set_chunk_limits(ctx.p, chunk_limit, chunk_cache_limit);
    if (int err = spng_set_png_buffer(ctx.p, bytes.data(), bytes.size())) return std::unexpected(png_error(err));
    spng_ihdr ihdr{};
    if (int err = spng_get_ihdr(ctx.p, &ihdr)) return std::unexpected(png_error(err));
    std::size_t size = 0;
    if (int err = spng_decoded_image_size(ctx.p, SPNG_FMT_RGBA8, &size)) return std::unexpected(png_error(err));
    std::vector<std::uint8_t> rgba(size);
    // SPNG_DECODE_TRNS applies transparency stored apart from the pixels, as palette images do;
    // without it those pixels would come out opaque.
    if (int err = spng_decode_image(ctx.p, rgba.data(), rgba.size(), SPNG_FMT_RGBA8, SPNG_DECODE_TRNS)) {
        return std::unexpected(png_error(err));
    }
    Image img;
    img.width = static_cast<int>(ihdr.width);
    img.height = static_cast<int>(ihdr.height);
    img.pixels.resize(static_cast<std::size_t>(img.width) * static_cast<std::size_t>(img.height));
    for (std::size_t i = 0; i < img.pixels.size(); ++i) {
        const std::uint8_t* p = &rgba[i * 4];
        std::uint32_t a = p[3];
        // Premultiplies with rounding to nearest: colour 201 at alpha 128 gives (25728 + 127) /
        // 255 = 101. The result never exceeds the alpha.
        auto pre = [a](std::uint32_t c) { return (c * a + 127) / 255; };
        img.pixels[i] = (a << 24) | (pre(p[0]) << 16) | (pre(p[1]) << 8) | pre(p[2]);
    }
    return img;
}

namespace {

// The source pixels each destination pixel covers along one axis, with the
// covered length of each: box filtering that averages when shrinking and
// blends only at pixel borders when enlarging.
struct Span {
    int first = 0;
    std::vector<float> weights;  // sum to 1
};

// Needs a positive `to`. Shrinking 3 pixels to 2 gives a step of 1.5: the first result covers
// pixel 0 wholly and half of pixel 1, weights 0.667 and 0.333. Enlarging 2 to 4 gives a step of
// 0.5, so each result lies in one pixel with weight 1.
std::vector<Span> spans(int from, int to) {
    std::vector<Span> out(static_cast<std::size_t>(to));
    double step = static_cast<double>(from) / to;
    for (int d = 0; d < to; ++d) {
        double lo = d * step;
        // Capped here, as `last` is below, so that a rounding error in the product cannot make the
        // final span read past the source.
        double hi = std::min((d + 1) * step, static_cast<double>(from));
        int first = static_cast<int>(std::floor(lo));
        int last = std::min(static_cast<int>(std::ceil(hi)), from);
        auto& s = out[static_cast<std::size_t>(d)];
        s.first = first;
        for (int i = first; i < last; ++i) {
            double cover = std::min(hi, i + 1.0) - std::max(lo, static_cast<double>(i));
            s.weights.push_back(static_cast<float>(cover / step));
        }
    }
    return out;
}

}  // namespace

// Averages premultiplied values, so a transparent pixel adds no colour of its own to an edge. Both
// passes share the same kind of spans; the intermediate picture has the new width but still the
// source's height.
Image resample(const Image& source, int width, int height) {
    Image out{width, height, std::vector<std::uint32_t>(static_cast<std::size_t>(width) * static_cast<std::size_t>(height))};
    if (source.width <= 0 || source.height <= 0 || width <= 0 || height <= 0) return out;
    if (source.width == width && source.height == height) return source;
    auto xs = spans(source.width, width);
    auto ys = spans(source.height, height);
    // Rows first into floats (A, R, G, B), then columns.
    std::vector<float> rows(static_cast<std::size_t>(width) * static_cast<std::size_t>(source.height) * 4);
    for (int y = 0; y < source.height; ++y) {
        const std::uint32_t* in = &source.pixels[static_cast<std::size_t>(y) * static_cast<std::size_t>(source.width)];
        float* row = &rows[static_cast<std::size_t>(y) * static_cast<std::size_t>(width) * 4];
        for (int x = 0; x < width; ++x) {
            const Span& s = xs[static_cast<std::size_t>(x)];
            float acc[4] = {0, 0, 0, 0};
            for (std::size_t i = 0; i < s.weights.size(); ++i) {
                std::uint32_t p = in[static_cast<std::size_t>(s.first) + i];
                // The shift takes 24, 16, 8 and 0 for c from 0 to 3, which picks A, R, G and B in
                // that order.
                for (int c = 0; c < 4; ++c) acc[c] += s.weights[i] * static_cast<float>((p >> (24 - 8 * c)) & 0xFF);
            }
            std::copy(acc, acc + 4, row + x * 4);
        }
    }
    for (int y = 0; y < height; ++y) {
        const Span& s = ys[static_cast<std::size_t>(y)];
        for (int x = 0; x < width; ++x) {
            float acc[4] = {0, 0, 0, 0};
            for (std::size_t i = 0; i < s.weights.size(); ++i) {
                const float* p = &rows[((static_cast<std::size_t>(s.first) + i) * static_cast<std::size_t>(width) +
                                        static_cast<std::size_t>(x)) * 4];
                for (int c = 0; c < 4; ++c) acc[c] += s.weights[i] * p[c];
            }
            auto byte = [](float v) { return static_cast<std::uint32_t>(std::clamp(std::lround(v), 0L, 255L)); };
            std::uint32_t a = byte(acc[0]);
            // Rounding must not leave a colour above its alpha.
            std::uint32_t r = std::min(byte(acc[1]), a);
            std::uint32_t g = std::min(byte(acc[2]), a);
            std::uint32_t b = std::min(byte(acc[3]), a);
            out.pixels[static_cast<std::size_t>(y) * static_cast<std::size_t>(width) + static_cast<std::size_t>(x)] =
                (a << 24) | (r << 16) | (g << 8) | b;
        }
    }
    return out;
}

// The size comes first because the hot spot is held inside it. A side never falls below 1 pixel,
// however small the scale. With hx 5 and scale 1.5 the product 7.5 rounds to 8, or to the last
// column if the cursor is narrower.
Geometry geometry(const CursorShape& shape, double scale) {
    Geometry g;
    g.width = rounded_within(shape.w * scale, 1, max_size);
    g.height = rounded_within(shape.h * scale, 1, max_size);
    g.hot_x = rounded_within(shape.hx * scale, 0, g.width - 1);
    g.hot_y = rounded_within(shape.hy * scale, 0, g.height - 1);
    return g;
}

// Picture pixels per host unit, held within 0.5 to 4: a picture 2880 wide for sw 1920 gives 1.5.
// Without a positive sw the scale is 1; a NaN quotient gives 0.5.
double scale_for(const CursorShape& shape, double picture_width) {
    if (!(shape.sw > 0)) return 1.0;
    double s = picture_width / shape.sw;
    if (!(s >= 0.5)) return 0.5;
    return std::min(s, 4.0);
}

// The final size follows the shape's w and h, not the PNG's own dimensions, so a differing image
// is stretched to fit. The caller owns the result and releases it with destroy.
std::optional<Cursor> from_shape(const CursorShape& shape, double scale) {
    auto bytes = vd_base::base64::decode(shape.png);
    if (!bytes) return std::nullopt;
    auto image = decode_png(*bytes);
    if (!image) return std::nullopt;
    Geometry g = geometry(shape, scale);
    Image scaled = resample(*image, g.width, g.height);
    auto made = vd_platform::win::create_cursor(g.width, g.height, g.hot_x, g.hot_y, scaled.pixels);
    if (!made) return std::nullopt;
    return *made;
}

void destroy(Cursor cursor) { vd_platform::win::destroy_cursor(cursor); }

// Returns true only for the first shape ever set. The built cursor shows the old shape and must
// go, and the failure mark is cleared so that the new image gets its own attempt.
bool HostCursor::set_shape(CursorShape shape) {
    bool first = !shape_;
    shape_ = std::move(shape);
    drop();
    failed_ = false;
    return first;
}

// The cursor returned stays owned here: it is valid until the next set_shape, or a call with a
// clearly different scale.
std::optional<Cursor> HostCursor::at(double scale) {
    if (!shape_ || failed_) return std::nullopt;
    // A hundredth as the person reads it: 1.01 against 1.0 differs by a hair more in binary.
    if (cursor_ && std::abs(scale_ - scale) <= 0.01 + 1e-9) return cursor_;
    drop();
    cursor_ = build_(*shape_, scale);
    // Stored only on a build, not when the cursor is reused, so small steps add up: after a build
    // at 1.0, 1.008 reuses it and 1.016 rebuilds.
    scale_ = scale;
    failed_ = !cursor_;
    return cursor_;
}

void HostCursor::drop() {
    // The reset must follow, or a later drop would destroy the same handle twice.
    if (cursor_) destroy(*cursor_);
    cursor_.reset();
}

}  // namespace vd_viewer::win::cursor
