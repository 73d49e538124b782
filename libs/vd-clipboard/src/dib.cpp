/*
 * Turns bitmap bytes into an RGBA picture and back, and pictures into PNG and back. decode_dib
 * works in stages: it checks the header, fills a Layout with the place of the rows and the masks
 * or colour table, checks that the rows lie within the data, and only then allocates and converts.
 * The transparent flag that both decoders compute decides whether encode_png writes an alpha
 * channel.
 */
#include "vd_clipboard/dib.hpp"

#include <spng.h>

#include <bit>
#include <cstdlib>
#include <cstring>
#include <memory>

namespace vd_clipboard::dib {

namespace {

// Little-endian, with no bounds check: the caller must know that four bytes exist from at onwards.
std::uint32_t u32(std::span<const std::uint8_t> d, std::size_t at) {
    return static_cast<std::uint32_t>(d[at]) | static_cast<std::uint32_t>(d[at + 1]) << 8 |
           static_cast<std::uint32_t>(d[at + 2]) << 16 | static_cast<std::uint32_t>(d[at + 3]) << 24;
}
std::uint16_t u16(std::span<const std::uint8_t> d, std::size_t at) {
    return static_cast<std::uint16_t>(d[at] | d[at + 1] << 8);
}

// Extracts one channel from a pixel and stretches it to 0..255, rounding to nearest. The mask
// 0x7C00 gives shift 10 and max 31, so a field of 16 becomes (4080 + 15) / 31 = 132 and 31 becomes
// 255.
struct Mask {
    std::uint32_t mask = 0;
    unsigned shift = 0;
    std::uint64_t max = 0;  // the mask shifted down; 64 bits, since max * 255 overflows 32 for wide masks

    explicit Mask(std::uint32_t m = 0) : mask(m) {
        if (m == 0) return;
        shift = static_cast<unsigned>(std::countr_zero(m));
        max = m >> shift;
    }
    std::uint8_t scale(std::uint32_t pixel) const {
        // A zero mask stands for an absent channel; its max is 0 too, so it must not reach the
        // division.
        if (mask == 0) return 0;
        const std::uint64_t v = (pixel & mask) >> shift;
        if (max == 255) return static_cast<std::uint8_t>(v);
        return static_cast<std::uint8_t>((v * 255 + max / 2) / max);
    }
};

struct Layout {
    std::size_t pixels = 0;  // where the rows start
    Mask red, green, blue, alpha;
    bool has_alpha_mask = false;
    std::uint64_t table_entries = 0;
    std::size_t table = 0;
};

using Spng = std::unique_ptr<spng_ctx, decltype(&spng_ctx_free)>;

}  // namespace

std::optional<Picture> decode_dib(std::span<const std::uint8_t> data) {
    const std::uint64_t size = data.size();
    if (size < 4) return std::nullopt;
    const std::uint32_t header = u32(data, 0);
    if (header != 40 && header != 52 && header != 56 && header != 108 && header != 124) return std::nullopt;
    if (header > size || size < 36) return std::nullopt;
    const auto width = static_cast<std::int32_t>(u32(data, 4));
    const auto height = static_cast<std::int32_t>(u32(data, 8));
    const std::uint16_t bits = u16(data, 14);
    const std::uint32_t compression = u32(data, 16);
    const std::uint32_t used = u32(data, 32);
    if (width <= 0 || height == 0 || height == INT32_MIN) return std::nullopt;
    const std::uint64_t w = static_cast<std::uint64_t>(width);
    // A negative height means rows stored top to bottom. It is widened before the sign change, and
    // the product below then fits in 64 bits.
    const std::uint64_t h = static_cast<std::uint64_t>(height < 0 ? -static_cast<std::int64_t>(height) : height);
    if (w * h > PIXEL_LIMIT) return std::nullopt;

    Layout l;
    // The masks sit at the same offsets whether they follow a 40-byte header or are fields of a
    // longer one. The data must reach byte 52, or byte 56 with alpha, before this is called.
    auto header_masks = [&](bool with_alpha) {
        l.red = Mask{u32(data, 40)};
        l.green = Mask{u32(data, 44)};
        l.blue = Mask{u32(data, 48)};
        if (with_alpha) {
            l.alpha = Mask{u32(data, 52)};
            l.has_alpha_mask = true;
        }
    };
    if (compression == 0 && (bits == 1 || bits == 4 || bits == 8)) {
        const std::uint64_t full = 1ull << bits;
        // A used count of zero, or one not below the depth's maximum, means a full table. With a
        // 40-byte header, 4 bits and 10 colours used, the rows start at 40 + 10 * 4 = 80.
        l.table_entries = used > 0 && used < full ? used : full;
        l.table = header;
        // The three colour bytes of the last entry must lie within the data.
        if (header + (l.table_entries - 1) * 4 + 3 > size) return std::nullopt;
        l.pixels = static_cast<std::size_t>(header + l.table_entries * 4);
    } else if (compression == 0 && (bits == 16 || bits == 24 || bits == 32)) {
        if (bits == 16) {
            l.red = Mask{0x7C00};
            l.green = Mask{0x03E0};
            l.blue = Mask{0x001F};
        } else {
            l.red = Mask{0xFF0000};
            l.green = Mask{0xFF00};
            l.blue = Mask{0xFF};
            if (bits == 32 && header >= 108) {
                if (size < 56) return std::nullopt;
                l.alpha = Mask{u32(data, 52)};
                l.has_alpha_mask = true;
            }
        }
        // A direct-colour bitmap may still carry a colour table; it is not read, but the rows
        // start after it.
        l.pixels = static_cast<std::size_t>(header + static_cast<std::uint64_t>(used) * 4);
    } else if ((compression == 3 || compression == 6) && (bits == 16 || bits == 32)) {
        const bool four = compression == 6;
        if (header == 40) {
            if (size < (four ? 56u : 52u)) return std::nullopt;
            header_masks(four);
            l.pixels = four ? 56 : 52;
        } else {
            // A 52-byte header ends where the alpha mask would be, so reading one there would take
            // pixel bytes for a mask.
            header_masks(header >= 56);
            l.pixels = header;
        }
    } else {
        return std::nullopt;
    }

    // Rows are padded to a multiple of 4 bytes: 5 pixels at 24 bits take 15 bytes, and (120 + 31)
    // / 8 = 18 rounds down to 16.
    const std::uint64_t stride = ((w * bits + 31) / 8) & ~std::uint64_t{3};
    // The first test keeps the subtraction from wrapping. Both must come before the resize, so
    // that a short input claiming a large size allocates nothing, and the row pointers below rely
    // on them.
    if (l.pixels > size || stride * h > size - l.pixels) return std::nullopt;

    Picture pic;
    pic.width = static_cast<std::uint32_t>(w);
    pic.height = static_cast<std::uint32_t>(h);
    pic.rgba.resize(static_cast<std::size_t>(w * h * 4));
    bool all_alpha_zero = true;
    for (std::uint64_t y = 0; y < h; ++y) {
        // A positive height stores the bottom row first: of 3 rows, output row 0 comes from stored
        // row 2.
        const std::uint64_t stored = height > 0 ? h - 1 - y : y;
        const std::uint8_t* row = data.data() + l.pixels + stored * stride;
        std::uint8_t* out = pic.rgba.data() + y * w * 4;
        for (std::uint64_t x = 0; x < w; ++x, out += 4) {
            switch (bits) {
                case 1:
                case 4:
                case 8: {
                    const std::uint64_t bit = x * bits;
                    const unsigned byte = row[bit / 8];
                    // The leftmost pixel is in the highest bits. At 4 bits, the byte 0xA3 gives
                    // index 10 for x = 0 (shift 4) and 3 for x = 1 (shift 0).
                    const unsigned index = (byte >> (8 - bits - bit % 8)) & ((1u << bits) - 1);
                    // With a shortened table a pixel can name an entry past its end; it becomes
                    // opaque black.
                    if (index < l.table_entries) {
                        const std::uint8_t* e = data.data() + l.table + index * 4;
                        out[0] = e[2];
                        out[1] = e[1];
                        out[2] = e[0];
                    } else {
                        out[0] = out[1] = out[2] = 0;
                    }
                    out[3] = 255;
                    break;
                }
                case 24: {
                    const std::uint8_t* p = row + x * 3;
                    out[0] = p[2];
                    out[1] = p[1];
                    out[2] = p[0];
                    out[3] = 255;
                    break;
                }
                default: {
                    const std::uint32_t p = bits == 16 ? u16({row, static_cast<std::size_t>(stride)}, x * 2)
                                                       : u32({row, static_cast<std::size_t>(stride)}, x * 4);
                    out[0] = l.red.scale(p);
                    out[1] = l.green.scale(p);
                    out[2] = l.blue.scale(p);
                    // Without an alpha mask the top byte of a 32-bit pixel is taken as alpha for
                    // now; the check after the loops makes the picture opaque if that byte was
                    // zero throughout.
                    if (l.has_alpha_mask) {
                        out[3] = l.alpha.scale(p);
                    } else {
                        out[3] = bits == 32 ? static_cast<std::uint8_t>(p >> 24) : 255;
                    }
                    if (out[3] != 0) all_alpha_zero = false;
                }
            }
        }
    }
    // Bitmaps whose fourth byte is all zero carry no alpha at all.
    if (bits == 32 && all_alpha_zero) {
        for (std::size_t i = 3; i < pic.rgba.size(); i += 4) pic.rgba[i] = 255;
    }
    for (std::size_t i = 3; i < pic.rgba.size() && !pic.transparent; i += 4) pic.transparent = pic.rgba[i] != 255;
    return pic;
}

// Needs exactly width * height * 4 bytes of pixels. When transparent is false the alpha bytes are
// dropped without being looked at, so the flag must agree with them.
std::optional<Bytes> encode_png(const Picture& picture) {
    if (picture.width == 0 || picture.height == 0) return std::nullopt;
    const std::uint64_t pixels = std::uint64_t{picture.width} * picture.height;
    if (picture.rgba.size() != pixels * 4) return std::nullopt;
    Spng ctx{spng_ctx_new(SPNG_CTX_ENCODER), spng_ctx_free};
    if (!ctx) return std::nullopt;
    spng_set_option(ctx.get(), SPNG_ENCODE_TO_BUFFER, 1);
    // A copy is sent once and read at once: a fast level and one row filter
    // halve the time of a screenshot for a few per cent more bytes.
    spng_set_option(ctx.get(), SPNG_IMG_COMPRESSION_LEVEL, 3);
    spng_set_option(ctx.get(), SPNG_FILTER_CHOICE, SPNG_FILTER_CHOICE_UP);
    spng_ihdr ihdr{};
    ihdr.width = picture.width;
    ihdr.height = picture.height;
    ihdr.bit_depth = 8;
    ihdr.color_type = picture.transparent ? SPNG_COLOR_TYPE_TRUECOLOR_ALPHA : SPNG_COLOR_TYPE_TRUECOLOR;
    if (spng_set_ihdr(ctx.get(), &ihdr)) return std::nullopt;
    int err = 0;
    if (picture.transparent) {
        err = spng_encode_image(ctx.get(), picture.rgba.data(), picture.rgba.size(), SPNG_FMT_PNG,
                                SPNG_ENCODE_FINALIZE);
    } else {
        // SPNG_FMT_PNG expects pixels in the layout the PNG header names, so an opaque picture is
        // first packed to 3 bytes per pixel.
        Bytes rgb(static_cast<std::size_t>(pixels * 3));
        for (std::size_t i = 0, o = 0; i < picture.rgba.size(); i += 4, o += 3) std::memcpy(&rgb[o], &picture.rgba[i], 3);
        err = spng_encode_image(ctx.get(), rgb.data(), rgb.size(), SPNG_FMT_PNG, SPNG_ENCODE_FINALIZE);
    }
    if (err) return std::nullopt;
    std::size_t size = 0;
    // The returned buffer is the caller's to free, which is why both paths below release it.
    void* buf = spng_get_png_buffer(ctx.get(), &size, &err);
    if (!buf || err) {
        std::free(buf);
        return std::nullopt;
    }
    Bytes out(static_cast<std::uint8_t*>(buf), static_cast<std::uint8_t*>(buf) + size);
    std::free(buf);
    return out;
}

std::optional<Picture> decode_png(std::span<const std::uint8_t> png) {
    Spng ctx{spng_ctx_new(0), spng_ctx_free};
    if (!ctx) return std::nullopt;
    spng_set_chunk_limits(ctx.get(), PNG_MEMORY_LIMIT, PNG_MEMORY_LIMIT);
    if (spng_set_png_buffer(ctx.get(), png.data(), png.size())) return std::nullopt;
    spng_ihdr ihdr{};
    if (spng_get_ihdr(ctx.get(), &ihdr)) return std::nullopt;
    if (ihdr.width == 0 || ihdr.height == 0) return std::nullopt;
    // The claimed size is checked before any pixel memory is reserved for it.
    if (std::uint64_t{ihdr.width} * ihdr.height > PIXEL_LIMIT) return std::nullopt;
    // Every colour type, bit depth, palette and transparency chunk comes out
    // as 8-bit RGBA, which is the straight-alpha picture wanted.
    std::size_t size = 0;
    if (spng_decoded_image_size(ctx.get(), SPNG_FMT_RGBA8, &size)) return std::nullopt;
    Picture pic;
    pic.width = ihdr.width;
    pic.height = ihdr.height;
    pic.rgba.resize(size);
    if (spng_decode_image(ctx.get(), pic.rgba.data(), pic.rgba.size(), SPNG_FMT_RGBA8, SPNG_DECODE_TRNS)) {
        return std::nullopt;
    }
    for (std::size_t i = 3; i < pic.rgba.size() && !pic.transparent; i += 4) pic.transparent = pic.rgba[i] != 255;
    return pic;
}

// Writes the header directly followed by the rows; width * 4 is already a multiple of 4, so rows
// need no padding. picture.rgba must hold width * height * 4 bytes. decode_dib accepts this form,
// but gives a picture whose alpha is 0 everywhere back as opaque.
Bytes rgba_to_dibv5(const Picture& picture) {
    const std::uint64_t row = std::uint64_t{picture.width} * 4;
    const std::uint64_t image = row * picture.height;
    Bytes out(static_cast<std::size_t>(124 + image), 0);
    auto put = [&](std::size_t at, std::uint32_t v) {
        for (int i = 0; i < 4; ++i) out[at + i] = static_cast<std::uint8_t>(v >> (8 * i));
    };
    put(0, 124);
    put(4, picture.width);
    put(8, picture.height);
    out[12] = 1;   // planes
    out[14] = 32;  // bit count
    put(16, 3);    // BI_BITFIELDS
    put(20, static_cast<std::uint32_t>(image));
    put(24, 2835);
    put(28, 2835);
    // These masks put blue in the lowest byte, and the copy loop must match them: opaque red is
    // stored as 00 00 FF FF and reads back as 0xFFFF0000.
    put(40, 0x00FF0000);
    put(44, 0x0000FF00);
    put(48, 0x000000FF);
    put(52, 0xFF000000);
    put(56, 0x73524742);  // LCS_sRGB
    put(108, 4);          // LCS_GM_IMAGES
    std::uint8_t* dst = out.data() + 124;
    // The positive height written above promises bottom-up rows, so the last row goes out first.
    // Decrementing inside the test lets the unsigned counter stop after row 0.
    for (std::uint64_t y = picture.height; y-- > 0;) {
        const std::uint8_t* src = picture.rgba.data() + y * row;
        for (std::uint64_t x = 0; x < picture.width; ++x, src += 4, dst += 4) {
            dst[0] = src[2];
            dst[1] = src[1];
            dst[2] = src[0];
            dst[3] = src[3];
        }
    }
    return out;
}

std::optional<Bytes> dib_to_png(std::span<const std::uint8_t> data) {
    auto pic = decode_dib(data);
    if (!pic) return std::nullopt;
    return encode_png(*pic);
}

}  // namespace vd_clipboard::dib
