// The host cursor: sizes and hot spots at a scale, PNG decoding and its
// errors, scaling, and the cache that builds a cursor only when the shape or
// the scale changes (on the null backend's cursors).

#include "vd_viewer/win/cursor.hpp"

#include "png.hpp"

#include <vd_base/base64.hpp>
#include <vd_platform/win/window.hpp>

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <thread>

namespace {

using namespace vd_viewer::win::cursor;
using vd_viewer_test::encode_png;
using vd_viewer_test::Rgba;
using vd_viewer_test::solid_png_base64;

// Puts the picture last and leaves it empty by default, since the geometry and scale tests work
// from the numbers alone. Only the tests that build a cursor pass a base64 PNG.
CursorShape shape(double w, double h, double hx, double hy, double sw = 1920, std::string png = {}) {
    return CursorShape{std::move(png), w, h, hx, hy, sw};
}

// Sizes are scaled, rounded and held within 1 to 256, and the hot spot within 0 to size minus 1.
// For 10 x 5 at 1.25, 12.5 becomes 13 and 6.25 becomes 6. At the 256 limit a hot spot of 50 still
// moves to 200, by the full scale of 4. Huge and infinite values must be limited while still
// doubles, because converting one that doesn't fit an int is undefined behaviour.
TEST(CursorGeometry, sizes_and_hot_spots_follow_the_scale_within_the_limits) {
    constexpr double inf = std::numeric_limits<double>::infinity();
    struct Case {
        const char* what;
        CursorShape shape;
        double scale;
        Geometry want;
    } cases[] = {
        {"half size", shape(32, 32, 0, 0), 0.5, {16, 16, 0, 0}},
        {"four times", shape(32, 32, 4, 6), 4.0, {128, 128, 16, 24}},
        {"limited to 256", shape(100, 100, 50, 50), 4.0, {256, 256, 200, 200}},
        {"hot spot on the right and bottom edge moves in", shape(32, 24, 32, 24), 1.0, {32, 24, 31, 23}},
        {"halves round away from zero", shape(10, 5, 2.5, 1.5), 1.25, {13, 6, 3, 2}},
        {"a negative hot spot is the corner", shape(32, 32, -3, -1), 1.0, {32, 32, 0, 0}},
        {"an empty or negative size is one pixel", shape(0, -5, 4, 4), 1.0, {1, 1, 0, 0}},
        {"a huge size is clamped before it is converted", shape(1e300, 1e300, 1e300, -1e300), 4.0, {256, 256, 255, 0}},
        {"an infinite size too", shape(inf, 32, inf, 0), 1.0, {256, 32, 255, 0}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(geometry(c.shape, c.scale), c.want);
    }
}

// The quotient is held between 0.5 and 4: 1280 / 3840 is about 0.33 and gives 0.5, 1920 / 320 is 6
// and gives 4. A host width of zero or less can't be divided by sensibly and gives 1, while a tiny
// positive one runs into the upper limit.
TEST(CursorGeometry, the_scale_is_the_pictures_width_over_the_hosts_within_half_and_four) {
    struct Case {
        double sw;
        double picture_width;
        double want;
    } cases[] = {
        {1920, 1920, 1.0}, {1920, 960, 0.5}, {1920, 1280, 2.0 / 3}, {3840, 1280, 0.5}, {640, 1920, 3.0},
        {320, 1920, 4.0},  {0, 1920, 1.0},   {-1920, 1920, 1.0},    {1e-300, 1920, 4.0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.sw);
        EXPECT_DOUBLE_EQ(scale_for(shape(32, 32, 0, 0, c.sw), c.picture_width), c.want);
    }
}

// Each colour is multiplied by alpha / 255, so red 255 at alpha 128 becomes 0x80. An opaque pixel
// keeps its values, and a fully transparent white one must become plain zero, or its colour would
// still show when blended.
TEST(CursorImage, a_png_becomes_premultiplied_argb) {
    auto png = encode_png(3, 1, {{255, 0, 0, 128}, {10, 20, 30, 255}, {255, 255, 255, 0}});
    auto img = decode_png(png);
    ASSERT_TRUE(img.has_value()) << img.error();
    EXPECT_EQ(img->width, 3);
    EXPECT_EQ(img->height, 1);
    EXPECT_EQ(img->pixels, (std::vector<std::uint32_t>{0x80800000u, 0xFF0A141Eu, 0x00000000u}));
}

TEST(CursorImage, what_is_no_png_or_too_large_is_refused_before_it_is_decoded) {
    // Serves as the source for the truncated case, so that input begins as a real PNG and fails
    // only because its end is missing.
    auto good = encode_png(4, 4, std::vector<Rgba>(16, Rgba{1, 2, 3, 4}));
    std::vector<std::uint8_t> truncated(good.begin(), good.begin() + static_cast<std::ptrdiff_t>(good.size() / 2));
    std::vector<std::uint8_t> not_png{'G', 'I', 'F', '8', '9', 'a', 0, 0, 0, 0, 0, 0};
    struct Case {
        const char* what;
        std::vector<std::uint8_t> bytes;
    } cases[] = {
        {"nothing", {}},
        {"another format", not_png},
        {"cut short", truncated},
        {"wider than the limit", encode_png(max_image + 1, 1, std::vector<Rgba>(max_image + 1))},
        {"taller than the limit", encode_png(1, max_image + 1, std::vector<Rgba>(max_image + 1))},
    };
    // The two oversized pictures are valid PNGs just one pixel over max_image, so only the limit
    // can refuse them. Every refusal has to carry the "PNG: " prefix.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto img = decode_png(c.bytes);
        ASSERT_FALSE(img.has_value());
        EXPECT_TRUE(img.error().starts_with("PNG: ")) << img.error();
    }
    // The limit itself is still allowed, which pins the comparison to "greater than".
    EXPECT_TRUE(decode_png(encode_png(max_image, 1, std::vector<Rgba>(max_image))).has_value());
}

TEST(CursorImage, scaling_averages_the_covered_pixels_in_premultiplied_space) {
    constexpr std::uint32_t red = 0xFFFF0000u, white = 0xFFFFFFFFu, black = 0xFF000000u, clear = 0;
    // The left half is opaque red and the right half clear. Reduced to one pixel, alpha and red
    // both average 127.5 and round to 0x80, which is still pure red at half opacity.
    Image half{4, 2, {red, red, clear, clear, red, red, clear, clear}};
    EXPECT_EQ(resample(half, 2, 1).pixels, (std::vector<std::uint32_t>{red, clear}));
    // Averaged with transparency the colour keeps its hue: no dark fringe.
    EXPECT_EQ(resample(half, 1, 1).pixels, (std::vector<std::uint32_t>{0x80800000u}));
    // Three to two: each output pixel covers one and a half input pixels.
    Image row{3, 1, {white, black, white}};
    // The first output pixel takes all of the white one and half of the black: 255 / 1.5 = 170, or
    // 0xAA. The second mirrors it. Alpha stays at 255, as every input pixel is opaque.
    EXPECT_EQ(resample(row, 2, 1).pixels, (std::vector<std::uint32_t>{0xFFAAAAAAu, 0xFFAAAAAAu}));
    Image dot{1, 1, {0x40102030u}};
    EXPECT_EQ(resample(dot, 3, 3).pixels, std::vector<std::uint32_t>(9, 0x40102030u));
    // At an unchanged size the pixels must come back exactly. The very small values in the second
    // one would reveal any rounding on the way.
    Image same{2, 1, {red, 0x01010101u}};
    EXPECT_EQ(resample(same, 2, 1).pixels, same.pixels);
}

class NullCursor : public ::testing::Test {
protected:
    void SetUp() override { vd_platform::win::configure(vd_platform::win::Backend::Null); }
    template <typename F>
    static void on_window_thread(F body) {
        // Joining at once keeps the locals that a body captures by reference alive for as long as
        // it runs. An ASSERT that fails inside a body leaves only that body, not the test
        // function.
        std::thread{body}.join();
    }
};

TEST_F(NullCursor, a_shape_that_is_no_image_gives_no_cursor) {
    on_window_thread([] {
        auto png = solid_png_base64(32, 32, Rgba{0, 0, 0, 255});
        // The control case: the same shape with an intact picture does give a cursor, so the
        // failures below come from the picture data alone.
        EXPECT_TRUE(from_shape(shape(32, 32, 1, 1, 1920, png), 1.0).has_value());
        EXPECT_FALSE(from_shape(shape(32, 32, 1, 1, 1920, "not base64!"), 1.0).has_value());
        // Dividing by 8 and multiplying by 4 cuts the text to about half, at a multiple of four
        // characters. It therefore remains well-formed base64, and the failure has to come from
        // the PNG decoder.
        EXPECT_FALSE(from_shape(shape(32, 32, 1, 1, 1920, png.substr(0, png.size() / 8 * 4)), 1.0).has_value());
        EXPECT_FALSE(from_shape(shape(32, 32, 1, 1, 1920, vd_base::base64::encode(std::string_view{"plain text"})), 1.0)
                         .has_value());
    });
}

TEST_F(NullCursor, the_cache_builds_only_for_a_new_shape_or_a_scale_that_moved_more_than_a_hundredth) {
    on_window_thread([] {
        // Counts every attempt, failed ones included, which is how the test tells a cached answer
        // from a new build.
        int builds = 0;
        HostCursor host{[&](const CursorShape& s, double scale) {
            ++builds;
            return from_shape(s, scale);
        }};
        EXPECT_FALSE(host.at(1.0).has_value());  // no shape yet
        EXPECT_TRUE(host.set_shape(shape(32, 32, 0, 0, 1920, solid_png_base64(32, 32, Rgba{255, 0, 0, 255}))));
        auto first = host.at(1.0);
        ASSERT_TRUE(first.has_value());
        // 1.01 and 0.995 lie within a hundredth of the 1.0 the cursor was built for, so the same
        // handle comes back. 1.02 further down is outside and forces a new one.
        EXPECT_EQ(host.at(1.01), first);
        EXPECT_EQ(host.at(0.995), first);
        EXPECT_EQ(builds, 1);
        auto second = host.at(1.02);
        ASSERT_TRUE(second.has_value());
        EXPECT_NE(second, first);
        EXPECT_FALSE(vd_platform::win::destroy_cursor(*first));  // the replaced one is gone already
        EXPECT_EQ(builds, 2);

        // A resize drops the cursor; the next request builds it again.
        host.drop();
        // The cache owns its cursors and destroys them itself. A destroy that returns false shows
        // that the handle is already gone, so a caller must not keep one across drop() or a
        // rebuild.
        EXPECT_FALSE(vd_platform::win::destroy_cursor(*second));
        EXPECT_TRUE(host.at(1.02).has_value());
        EXPECT_EQ(builds, 3);

        // A shape that cannot be built is tried once, not at every move.
        EXPECT_FALSE(host.set_shape(shape(32, 32, 0, 0, 1920, "????")));
        EXPECT_FALSE(host.at(1.0).has_value());
        EXPECT_FALSE(host.at(1.0).has_value());
        // Neither another scale nor drop() makes a failed shape worth a new attempt. The count
        // goes from 3 to 4 over all these requests.
        EXPECT_FALSE(host.at(2.0).has_value());
        host.drop();
        EXPECT_FALSE(host.at(1.0).has_value());
        EXPECT_EQ(builds, 4);
        // Only a new shape clears the remembered failure, and the next request then builds again.
        host.set_shape(shape(16, 16, 0, 0, 1920, solid_png_base64(16, 16, Rgba{0, 0, 255, 255})));
        EXPECT_TRUE(host.at(1.0).has_value());
        EXPECT_EQ(builds, 5);
    });
}

}  // namespace
