// The picture's place in its window, as the presenter draws it and the
// pointer is mapped into it.

#include "vd_media/letterbox.hpp"

#include <gtest/gtest.h>

namespace {

using vd_media::Letterbox;
using vd_media::letterbox;

// The rows fix where enlarging begins: growth of 8 pixels is refused and growth of 10 is made. For
// 1280x720 in 1286x723, the smaller ratio 723/720 would give a width of 1285.33, so the picture
// keeps its own size and is centred at (3, 1), with 1.5 rounded down. In 1290x726 the ratio
// 1290/1280 gives 1290 by 725.625. Reducing has no such threshold.
TEST(Letterbox, fits_the_picture_keeping_its_shape) {
    struct Case {
        const char* what;
        double fw, fh, cw, ch;
        Letterbox want;
    } cases[] = {
        {"720p fills 1080p", 1280, 720, 1920, 1080, {0, 0, 1920, 1080}},
        {"an enlargement of 2 pixels is not made", 1918, 1078, 1920, 1080, {1, 1, 1918, 1078}},
        {"an enlargement of 5.3 pixels is not made", 1280, 720, 1286, 723, {3, 1, 1280, 720}},
        {"an enlargement of 8 pixels is not made", 1024, 1024, 1032, 1032, {4, 4, 1024, 1024}},
        {"an enlargement of 10 pixels is made", 1280, 720, 1290, 726, {0, 0, 1290, 725.625}},
        {"an enlargement of 16 pixels is made", 1024, 1024, 1040, 1040, {0, 0, 1040, 1040}},
        {"larger than the window: reduced", 1920, 1080, 1280, 1024, {0, 152, 1280, 720}},
        {"a wide picture gets bars above and below", 1920, 1080, 1000, 1080, {0, 258, 1000, 562.5}},
        {"a tall picture gets bars at the sides", 1080, 1920, 1920, 1080, {656, 0, 607.5, 1080}},
        {"bars of odd width round down on the left", 100, 100, 1001, 500, {250, 0, 500, 500}},
        {"a width that comes out a hair over the window's", 1920, 1080, 248, 800, {0, 330, 248, 139.5}},
        {"no picture yet: the whole area", 0, 0, 1280, 800, {0, 0, 1280, 800}},
        {"no area (minimised)", 1920, 1080, 0, -5, {0, 0, 0, 0}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const Letterbox got = letterbox(c.fw, c.fh, c.cw, c.ch);
        // Offsets are compared exactly because they must be whole pixels: a 562.5 high picture in
        // 1080 leaves 517.5, half of which is 258.75, and 258 is expected. Sizes may be
        // fractional, so they get a tolerance.
        EXPECT_EQ(got.x, c.want.x);
        EXPECT_EQ(got.y, c.want.y);
        EXPECT_NEAR(got.w, c.want.w, 1e-9);
        EXPECT_NEAR(got.h, c.want.h, 1e-9);
    }
}

TEST(Letterbox, stays_inside_the_window_for_every_common_picture_and_window_size) {
    const std::pair<int, int> pictures[] = {{640, 480},   {1280, 720},  {1280, 800},  {1366, 768}, {1440, 900},
                                            {1600, 900},  {1680, 1050}, {1920, 1080}, {1920, 1200}, {2560, 1440},
                                            {2560, 1600}, {2880, 1800}, {3024, 1964}, {3840, 2160}, {1080, 1920}};
    int checked = 0;
    for (auto [fw, fh] : pictures) {
        // Steps of 4 from 200 include 248, which with height 800 and a 1920x1080 picture repeats
        // the "hair over" row of the table above.
        for (int cw = 200; cw <= 3000; cw += 4) {
            for (int ch : {200, 540, 600, 772, 800, 1052, 1080, 1600}) {
                const Letterbox b = letterbox(fw, fh, cw, ch);
                ASSERT_GE(b.x, 0) << fw << "x" << fh << " in " << cw << "x" << ch;
                ASSERT_GE(b.y, 0) << fw << "x" << fh << " in " << cw << "x" << ch;
                // No tolerance here: a sum that exceeds the window by a mere floating-point
                // rounding error fails. The first failure ends the whole test.
                ASSERT_LE(b.x + b.w, cw) << fw << "x" << fh << " in " << cw << "x" << ch;
                ASSERT_LE(b.y + b.h, ch) << fw << "x" << fh << " in " << cw << "x" << ch;
                ++checked;
            }
        }
    }
    EXPECT_GT(checked, 0);
}

}  // namespace
