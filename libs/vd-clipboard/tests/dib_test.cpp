#include <vd_clipboard/dib.hpp>

#include <gtest/gtest.h>

#include <spng.h>

namespace vd_clipboard::dib {
namespace {

struct Dib {
    std::uint32_t header = 40;
    std::int32_t width = 1;
    std::int32_t height = 1;
    std::uint16_t bits = 32;
    std::uint32_t compression = 0;
    std::uint32_t used = 0;
    std::vector<std::uint32_t> masks;  // in the header when it is long enough, else after it
    std::vector<std::uint32_t> table;
    Bytes pixels;

    Bytes bytes() const {
        Bytes out(header, 0);
        auto put = [&](std::size_t at, std::uint32_t v) {
            for (int i = 0; i < 4; ++i) out[at + i] = static_cast<std::uint8_t>(v >> (8 * i));
        };
        put(0, header);
        put(4, static_cast<std::uint32_t>(width));
        put(8, static_cast<std::uint32_t>(height));
        out[12] = 1;
        out[14] = static_cast<std::uint8_t>(bits);
        put(16, compression);
        put(32, used);
        for (std::size_t i = 0; i < masks.size(); ++i) {
            if (header > 40) {
                put(40 + 4 * i, masks[i]);
            } else {
                for (int b = 0; b < 4; ++b) out.push_back(static_cast<std::uint8_t>(masks[i] >> (8 * b)));
            }
        }
        for (auto e : table) {
            for (int b = 0; b < 4; ++b) out.push_back(static_cast<std::uint8_t>(e >> (8 * b)));
        }
        out.insert(out.end(), pixels.begin(), pixels.end());
        return out;
    }
};

Bytes rgba(std::initializer_list<std::uint32_t> pixels) {  // 0xRRGGBBAA each
    Bytes out;
    for (auto p : pixels) {
        for (int s : {24, 16, 8, 0}) out.push_back(static_cast<std::uint8_t>(p >> s));
    }
    return out;
}

TEST(Dib, ReadsEachLayout) {
    struct Case {
        const char* what;
        Dib dib;
        Bytes want;
    };
    const std::vector<Case> cases{
        {"32-bit, fourth bytes all zero: opaque", {40, 2, 1, 32, 0, 0, {}, {}, {1, 2, 3, 0, 4, 5, 6, 0}},
         rgba({0x030201FF, 0x060504FF})},
        {"32-bit, fourth bytes vary: alpha", {40, 2, 1, 32, 0, 0, {}, {}, {1, 2, 3, 0, 4, 5, 6, 128}},
         rgba({0x03020100, 0x06050480})},
        {"bottom-up rows", {40, 1, 2, 24, 0, 0, {}, {}, {1, 2, 3, 0, 4, 5, 6, 0}}, rgba({0x060504FF, 0x030201FF})},
        {"top-down rows", {40, 1, -2, 24, 0, 0, {}, {}, {1, 2, 3, 0, 4, 5, 6, 0}}, rgba({0x030201FF, 0x060504FF})},
        {"1-bit black and white", {40, 3, 1, 1, 0, 0, {}, {0x000000, 0xFFFFFF}, {0b10100000, 0, 0, 0}},
         rgba({0xFFFFFFFF, 0x000000FF, 0xFFFFFFFF})},
        {"4-bit, three colours used, index 5 is black",
         {40, 3, 1, 4, 0, 3, {}, {0x112233, 0x445566, 0x778899}, {0x25, 0x10, 0, 0}},
         rgba({0x778899FF, 0x000000FF, 0x445566FF})},
        {"8-bit table", {40, 1, 1, 8, 0, 0, {}, std::vector<std::uint32_t>(256, 0x0A0B0C), {0, 0, 0, 0}},
         rgba({0x0A0B0CFF})},
        {"16-bit 5-5-5 white", {40, 1, 1, 16, 0, 0, {}, {}, {0xFF, 0x7F, 0, 0}}, rgba({0xFFFFFFFF})},
        {"16-bit bitfields 5-6-5", {40, 1, 1, 16, 3, 0, {0xF800, 0x07E0, 0x001F}, {}, {0xE0, 0x07, 0, 0}},
         rgba({0x00FF00FF})},
        {"alpha bitfields after a short header",
         {40, 1, 1, 32, 6, 0, {0xFF, 0xFF00, 0xFF0000, 0xFF000000}, {}, {1, 2, 3, 0x40}}, rgba({0x01020340})},
        {"V5 header masks with alpha", {124, 1, 1, 32, 3, 0, {0xFF0000, 0xFF00, 0xFF, 0xFF000000}, {}, {1, 2, 3, 4}},
         rgba({0x03020104})},
        {"V4 32-bit BI_RGB takes the header's alpha mask",
         {108, 1, 1, 32, 0, 0, {0, 0, 0, 0xFF000000}, {}, {1, 2, 3, 9}}, rgba({0x03020109})},
        {"colour table before 24-bit pixels is skipped",
         {40, 1, 1, 24, 0, 2, {}, {0xDEAD, 0xBEEF}, {1, 2, 3, 0}}, rgba({0x030201FF})},
        {"a 32-bit mask wider than 24 bits scales in 64 bits",
         {40, 1, 1, 32, 3, 0, {0xFFFFFFFF, 0, 0}, {}, {0xFF, 0xFF, 0xFF, 0x7F}}, rgba({0x7F00007F})},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto pic = decode_dib(c.dib.bytes());
        ASSERT_TRUE(pic);
        EXPECT_EQ(pic->rgba, c.want);
        bool transparent = false;
        for (std::size_t i = 3; i < c.want.size(); i += 4) transparent |= c.want[i] != 255;
        EXPECT_EQ(pic->transparent, transparent);
    }
}

TEST(Dib, RefusesHostileHeaders) {
    auto truncated = Dib{40, 2, 2, 32, 0, 0, {}, {}, Bytes(15)}.bytes();
    auto short_table = Dib{40, 1, 1, 8, 0, 0, {}, {0, 0}, {}}.bytes();
    Bytes tiny{40, 0, 0};
    const std::vector<std::pair<const char*, Bytes>> cases{
        {"run-length 8", Dib{40, 1, 1, 8, 1, 0, {}, std::vector<std::uint32_t>(256), Bytes(4)}.bytes()},
        {"2-bit", Dib{40, 1, 1, 2, 0, 0, {}, std::vector<std::uint32_t>(4), Bytes(4)}.bytes()},
        {"rows past the end", truncated},
        {"table past the end", short_table},
        {"fewer than 4 bytes", tiny},
        {"odd header size", Dib{64, 1, 1, 32, 0, 0, {}, {}, Bytes(4)}.bytes()},
        {"header larger than the data", [] {
             auto v5 = Dib{124, 1, 1, 32, 0, 0, {}, {}, {}}.bytes();
             return Bytes(v5.begin(), v5.begin() + 100);
         }()},
        {"zero width", Dib{40, 0, 1, 32, 0, 0, {}, {}, Bytes(4)}.bytes()},
        {"negative width", Dib{40, -1, 1, 32, 0, 0, {}, {}, Bytes(4)}.bytes()},
        {"zero height", Dib{40, 1, 0, 32, 0, 0, {}, {}, Bytes(4)}.bytes()},
        {"lowest height", Dib{40, 1, INT32_MIN, 32, 0, 0, {}, {}, Bytes(4)}.bytes()},
        {"over the pixel limit", Dib{40, 65536, 1025, 1, 0, 0, {}, {0, 0}, {}}.bytes()},
        {"a 24-bit stride overflow", Dib{40, 0x7FFFFFFF, 1, 24, 0, 0, {}, {}, Bytes(16)}.bytes()},
        {"bitfields masks past the data", Dib{40, 1, 1, 32, 3, 0, {}, {}, {}}.bytes()},
        {"a huge colours-used skip", Dib{40, 1, 1, 24, 0, 0x40000000, {}, {}, Bytes(4)}.bytes()},
    };
    for (const auto& [what, data] : cases) EXPECT_FALSE(decode_dib(data)) << what;
}

TEST(Dib, WritesDibV5) {
    Picture pic{rgba({0x11223344, 0x55667788}), 2, 1, true};
    auto out = rgba_to_dibv5(pic);
    ASSERT_EQ(out.size(), 132u);
    auto u32 = [&](std::size_t at) {
        return out[at] | out[at + 1] << 8 | out[at + 2] << 16 | static_cast<std::uint32_t>(out[at + 3]) << 24;
    };
    EXPECT_EQ(u32(0), 124u);
    EXPECT_EQ(u32(4), 2u);
    EXPECT_EQ(u32(8), 1u);
    EXPECT_EQ(out[12], 1);
    EXPECT_EQ(out[14], 32);
    EXPECT_EQ(u32(16), 3u);
    EXPECT_EQ(u32(20), 8u);
    EXPECT_EQ(u32(24), 2835u);
    EXPECT_EQ(u32(40), 0x00FF0000u);
    EXPECT_EQ(u32(52), 0xFF000000u);
    EXPECT_EQ(u32(56), 0x73524742u);
    EXPECT_EQ(u32(108), 4u);
    EXPECT_EQ(Bytes(out.begin() + 124, out.end()), (Bytes{0x33, 0x22, 0x11, 0x44, 0x77, 0x66, 0x55, 0x88}));

    // And our own reader takes it back, rows bottom-up.
    Picture tall{rgba({0x010203FF, 0x040506FF}), 1, 2, false};
    auto back = decode_dib(rgba_to_dibv5(tall));
    ASSERT_TRUE(back);
    EXPECT_EQ(*back, tall);
}

TEST(Png, RoundTripsAndPicksTheColourType) {
    for (bool transparent : {false, true}) {
        Picture pic{rgba({0x102030FF, 0x405060FF, 0x708090FF, 0xA0B0C0FF}), 2, 2, false};
        if (transparent) {
            pic.rgba[3] = 7;
            pic.transparent = true;
        }
        auto png = encode_png(pic);
        ASSERT_TRUE(png);
        // IHDR's colour type: 2 RGB, 6 RGBA.
        EXPECT_EQ((*png)[25], transparent ? 6 : 2);
        auto back = decode_png(*png);
        ASSERT_TRUE(back);
        EXPECT_EQ(*back, pic);
    }
}

Bytes encode_raw(std::uint32_t w, std::uint32_t h, std::uint8_t colour, std::uint8_t depth, const Bytes& raw) {
    spng_ctx* ctx = spng_ctx_new(SPNG_CTX_ENCODER);
    spng_set_option(ctx, SPNG_ENCODE_TO_BUFFER, 1);
    spng_ihdr ihdr{};
    ihdr.width = w;
    ihdr.height = h;
    ihdr.bit_depth = depth;
    ihdr.color_type = colour;
    spng_set_ihdr(ctx, &ihdr);
    int err = spng_encode_image(ctx, raw.data(), raw.size(), SPNG_FMT_PNG, SPNG_ENCODE_FINALIZE);
    std::size_t size = 0;
    void* buf = err ? nullptr : spng_get_png_buffer(ctx, &size, &err);
    spng_ctx_free(ctx);
    Bytes out(static_cast<std::uint8_t*>(buf), static_cast<std::uint8_t*>(buf) + size);
    std::free(buf);
    return out;
}

TEST(Png, ExpandsGreyAndSixteenBitSamples) {
    auto grey = decode_png(encode_raw(1, 1, SPNG_COLOR_TYPE_GRAYSCALE, 8, {0x42}));
    ASSERT_TRUE(grey);
    EXPECT_EQ(grey->rgba, (Bytes{0x42, 0x42, 0x42, 255}));
    EXPECT_FALSE(grey->transparent);
    auto grey_alpha = decode_png(encode_raw(1, 1, SPNG_COLOR_TYPE_GRAYSCALE_ALPHA, 8, {0x42, 0x10}));
    ASSERT_TRUE(grey_alpha);
    EXPECT_EQ(grey_alpha->rgba, (Bytes{0x42, 0x42, 0x42, 0x10}));
    EXPECT_TRUE(grey_alpha->transparent);
    // 16-bit samples go to the encoder in host order.
    auto deep = decode_png(encode_raw(1, 1, SPNG_COLOR_TYPE_TRUECOLOR, 16, {0, 0xAB, 0, 0x12, 0xFF, 0xFF}));
    ASSERT_TRUE(deep);
    EXPECT_EQ(deep->rgba, (Bytes{0xAB, 0x12, 0xFF, 255}));
}

TEST(Png, RefusesBrokenAndOversizedImages) {
    auto good = encode_raw(2, 1, SPNG_COLOR_TYPE_TRUECOLOR, 8, Bytes(6, 1));
    Bytes cut(good.begin(), good.begin() + static_cast<std::ptrdiff_t>(good.size() - 20));
    EXPECT_FALSE(decode_png(cut));
    EXPECT_FALSE(decode_png(to_bytes("not a png")));
    EXPECT_FALSE(decode_png({}));
    // 8193 by 8193 is a valid PNG but over the pixel limit.
    EXPECT_FALSE(decode_png(encode_raw(8193, 8193, SPNG_COLOR_TYPE_GRAYSCALE, 1, Bytes(1026u * 8193u))));
    EXPECT_FALSE(encode_png(Picture{}));
}

TEST(Png, BitmapToPng) {
    auto png = dib_to_png(Dib{40, 2, 1, 32, 0, 0, {}, {}, {1, 2, 3, 0, 4, 5, 6, 0}}.bytes());
    ASSERT_TRUE(png);
    auto back = decode_png(*png);
    ASSERT_TRUE(back);
    EXPECT_EQ(back->rgba, rgba({0x030201FF, 0x060504FF}));
    EXPECT_EQ((*png)[25], 2);
    EXPECT_FALSE(dib_to_png(Bytes(10)));
}

}  // namespace
}  // namespace vd_clipboard::dib
