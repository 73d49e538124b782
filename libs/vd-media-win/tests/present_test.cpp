// The presenter on Mesa's software OpenGL under a private Xvfb: known YUV
// pictures drawn into windows of other shapes and read back from the screen.

#include "vd_media_win/present.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <vd_base/log.hpp>

#include <cmath>
#include <cstdlib>
#include <mutex>

#include <vd_testsupport/temp_dir.hpp>

#include "pictures.hpp"
#include "vd_media_test/programs.hpp"
#include "x_window.hpp"
#include "xvfb.hpp"

namespace {

using namespace vd_media_win;
using namespace vd_media_win_test;

TEST(ColourConstants, AreTheStandardsOwn) {
    const auto limited709 = present::conversion(false, false);
    // range is black level, luma scale, chroma scale and a spare zero; coef is Cr to red, Cb to
    // green, Cr to green, Cb to blue, the order of k in expected_rgb.
    EXPECT_THAT(limited709.range, ::testing::ElementsAre(16.0f / 255, 255.0f / 219, 255.0f / 224, 0.0f));
    EXPECT_THAT(limited709.coef, ::testing::ElementsAre(1.5748f, 0.1873f, 0.4681f, 1.8556f));
    const auto full601 = present::conversion(true, true);
    EXPECT_THAT(full601.range, ::testing::ElementsAre(0.0f, 1.0f, 1.0f, 0.0f));
    EXPECT_THAT(full601.coef, ::testing::ElementsAre(1.402f, 0.344136f, 0.714136f, 1.772f));
    // The quotients are checked against decimals too: 255/219 is 1.16438 and 255/224 is 1.13839.
    EXPECT_NEAR(limited709.range[1], 1.1643835, 1e-6);
    EXPECT_NEAR(limited709.range[2], 1.1383928, 1e-6);
}

TEST(PacketToGlass, MeasuresTheSwapOnTheScreenAndDropsOlderOnes) {
    present::PresentStats stats;
    present::PendingPresents pending;
    pending.add(5, 1'000);
    pending.add(6, 2'000);
    pending.add(7, 3'000);
    pending.settle(4, 10'000, stats);  // nothing of ours on the screen yet
    EXPECT_EQ(stats.glass_count, 0u);
    EXPECT_EQ(pending.size(), 3u);
    // Packet 6 arrived at 2'000 and settles at 18'000, so the sum gains 16'000. Packet 7 is newer
    // than the settled swap and stays pending.
    pending.settle(6, 18'000, stats);  // 6 is on the screen: 5 is dropped unmeasured
    EXPECT_EQ(stats.glass_count, 1u);
    EXPECT_DOUBLE_EQ(stats.glass_sum_us, 16'000);
    EXPECT_EQ(pending.size(), 1u);
    // One entry is left and 20 are added with no settle between, so 21 would be waiting if the
    // list were not bounded by its capacity.
    for (int i = 0; i < 20; ++i) pending.add(8 + i, 4'000);
    EXPECT_EQ(pending.size(), present::PendingPresents::capacity);
}

// The conversion the shader is to do, in doubles, as the reference.
Rgb expected_rgb(int Y, int U, int V, bool full, bool bt601) {
    // Limited range maps Y 16..235 onto 0..1 and spreads chroma over 224 steps; full range needs
    // neither shift nor scale.
    const double black = full ? 0 : 16.0 / 255, ys = full ? 1 : 255.0 / 219, cs = full ? 1 : 255.0 / 224;
    const double k[4] = {bt601 ? 1.402 : 1.5748, bt601 ? 0.344136 : 0.1873, bt601 ? 0.714136 : 0.4681,
                         bt601 ? 1.772 : 1.8556};
    // Chroma is centred on 128. Limited BT.601 red {81, 90, 240} gives y = 65/219 = 0.297 and cr =
    // 112/224 = 0.5, so red is 0.297 + 1.402 * 0.5 = 0.998, or 254.
    const double y = (Y / 255.0 - black) * ys, cb = (U - 128) / 255.0 * cs, cr = (V - 128) / 255.0 * cs;
    // Clamping comes before scaling, as primaries land slightly outside 0..1: green in the same
    // BT.601 red is about -0.002 and has to become 0.
    auto px = [](double v) { return static_cast<int>(std::lround(std::clamp(v, 0.0, 1.0) * 255)); };
    return {px(y + k[0] * cr), px(y - k[1] * cb - k[2] * cr), px(y + k[3] * cb)};
}

struct Yuv {
    int y, u, v;
};

// Quadrants: top left, top right, bottom left, bottom right.
decode::DecodedPicture quadrants(std::uint32_t w, std::uint32_t h, std::array<Yuv, 4> q, bool full, bool bt601) {
    // Builds NV12 in memory: w * h luma bytes, then h / 2 rows of interleaved U and V pairs. Sizes
    // should be multiples of 4, so that the quadrant borders of the chroma plane fall exactly on
    // those of the luma plane.
    decode::DecodedPicture p;
    p.width = w;
    p.height = h;
    p.full_range = full;
    p.bt601 = bt601;
    decode::Cpu cpu;
    auto& b = cpu.bytes;
    // Half as many chroma bytes as luma: 320x180 takes 57600 + 28800 = 86400 bytes.
    b.resize(std::size_t{w} * h * 3 / 2);
    // cw and ch are the middle of the plane being filled, so one lambda serves both luma and
    // chroma.
    auto quad = [&](std::uint32_t x, std::uint32_t y, std::uint32_t cw, std::uint32_t ch) {
        return q[(y >= ch ? 2 : 0) + (x >= cw ? 1 : 0)];
    };
    for (std::uint32_t y = 0; y < h; ++y)
        for (std::uint32_t x = 0; x < w; ++x) b[y * w + x] = static_cast<std::uint8_t>(quad(x, y, w / 2, h / 2).y);
    for (std::uint32_t y = 0; y < h / 2; ++y)
        for (std::uint32_t x = 0; x < w / 2; ++x) {
            // The chroma plane is w / 2 by h / 2 pairs, so its middle is at w / 4 and h / 4: for
            // 320x180, pair 80 and row 45 stand over luma column 160 and row 90.
            const Yuv c = quad(x, y, w / 4, h / 4);
            // A chroma row is w bytes long, the same stride as luma, because it holds w / 2 pairs
            // of two bytes.
            b[std::size_t{w} * h + y * w + 2 * x] = static_cast<std::uint8_t>(c.u);
            b[std::size_t{w} * h + y * w + 2 * x + 1] = static_cast<std::uint8_t>(c.v);
        }
    p.planes = std::move(cpu);
    return p;
}

const Rgb black{0, 0, 0};

// Gives each test its own X server, device, counters and captured log. Members are destroyed in
// reverse order, so the device goes before the server it was opened on.
class PresenterTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The sink is installed before the device is created, so the messages of create_device are
        // captured as well.
        vd_base::log::set_sink([this](const vd_base::log::Record& r) {
            std::lock_guard lock{mutex};
            lines.push_back(std::string{r.message});
        });
        auto d = decode::create_device(xvfb.display());
        ASSERT_TRUE(d) << d.error();
        device = *d;
        pin_gl_driver();
    }
    // The sink holds a pointer to this fixture and has to be removed before the fixture is
    // destroyed, or a later message would write into freed memory.
    void TearDown() override { vd_base::log::set_sink({}); }

    // Throws instead of asserting, since ASSERT macros need a function returning void; googletest
    // turns the exception into a failure of the test.
    present::Presenter make(const XWindow& w) {
        auto p = present::Presenter::create(device, {w.id()}, stats);
        if (!p) throw std::runtime_error(p.error());
        return std::move(*p);
    }

    // Returns a copy made under the lock, so matchers can walk it while the sink goes on
    // appending.
    std::vector<std::string> log() {
        std::lock_guard lock{mutex};
        return lines;
    }

    Xvfb xvfb;
    decode::VideoDevice device;
    std::shared_ptr<present::PresentStats> stats = std::make_shared<present::PresentStats>();
    std::mutex mutex;
    std::vector<std::string> lines;
};

TEST_F(PresenterTest, TheDeviceIsMesasSoftwareRendererWithoutVideoDecoding) {
    EXPECT_THAT(device.adapter, ::testing::HasSubstr("llvmpipe"));
    EXPECT_TRUE(device.software);
    EXPECT_FALSE(device.hardware_decode);
    EXPECT_THAT(log(), ::testing::Contains("decoder: " + device.adapter + " has no video decoder; decoding in software"));
}

// Each of the four colour descriptions is drawn from each of the three plane layouts, twelve
// rounds through one presenter, so state left over from the round before would show up.
TEST_F(PresenterTest, DrawsEachMatrixAndRangeWithItsOwnColours) {
    struct Case {
        const char* name;
        bool full, bt601;
        std::array<Yuv, 4> quads;  // white, red, green, blue in the stream's matrix and range
    };
    const std::vector<Case> cases{
        {"BT.601 limited", false, true, {{{235, 128, 128}, {81, 90, 240}, {145, 54, 34}, {41, 240, 110}}}},
        {"BT.709 limited", false, false, {{{235, 128, 128}, {63, 102, 240}, {173, 42, 26}, {32, 240, 118}}}},
        {"BT.601 full", true, true, {{{255, 128, 128}, {76, 85, 255}, {150, 44, 21}, {29, 255, 107}}}},
        {"BT.709 full", true, false, {{{255, 128, 128}, {54, 99, 255}, {182, 30, 12}, {18, 255, 116}}}},
    };
    XWindow window{xvfb.display(), 400, 300};
    auto presenter = make(window);
    const Rgb pure[4] = {{255, 255, 255}, {255, 0, 0}, {0, 255, 0}, {0, 0, 255}};
    // A 320x180 picture in 400x300: scaled by 1.25 to 400x225 at y = 37.
    const int cx[4] = {100, 300, 100, 300}, cy[4] = {93, 93, 205, 205};
    enum Layout { Memory, Planar, Interleaved };
    // The lambda returns the pairs by value, and the range-for keeps that temporary vector alive
    // for the whole loop.
    for (const auto& [c, layout] : [&] {
             std::vector<std::pair<Case, Layout>> all;
             for (const auto& c : cases)
                 for (Layout l : {Memory, Planar, Interleaved}) all.emplace_back(c, l);
             return all;
         }()) {
        SCOPED_TRACE(c.name);
        SCOPED_TRACE(layout == Memory ? "NV12 in memory" : layout == Planar ? "the decoder's planar frame" : "an NV12 frame");
        auto picture = quadrants(320, 180, c.quads, c.full, c.bt601);
        // as_frame pads its rows, so a presenter that took the width for the pitch would draw a
        // skewed picture.
        if (layout != Memory) picture = as_frame(picture, layout == Planar);
        // A grey picture first, so that each case is told from the one before.
        const Yuv grey{128, 128, 128};
        presenter.present(quadrants(320, 180, {grey, grey, grey, grey}, false, false), vd_base::Clock::now());
        // Waiting for the grey to arrive matters as much as drawing it: otherwise the red of the
        // last round could satisfy the next wait before the new picture is drawn.
        window.capture_when([&](const XWindow::Image& i) { return near(i.at(cx[1], cy[1]), expected_rgb(128, 128, 128, false, false), 2); });
        presenter.present(picture, vd_base::Clock::now());
        // The wait watches the red quadrant, which is far from the grey in every case; the other
        // quadrants come from the same captured image.
        const Rgb want_red = expected_rgb(c.quads[1].y, c.quads[1].u, c.quads[1].v, c.full, c.bt601);
        auto image = window.capture_when([&](const XWindow::Image& i) { return near(i.at(cx[1], cy[1]), want_red, 2); });
        for (int q = 0; q < 4; ++q) {
            const Rgb want = expected_rgb(c.quads[q].y, c.quads[q].u, c.quads[q].v, c.full, c.bt601);
            const Rgb got = image.at(cx[q], cy[q]);
            EXPECT_TRUE(near(got, want, 2)) << "quadrant " << q << ": " << got.r << "," << got.g << "," << got.b
                                            << " want " << want.r << "," << want.g << "," << want.b;
            // The pure colours do not depend on expected_rgb, so a mistake shared by it and the
            // shader is still caught. Limited BT.601 red read as BT.709 would have a green of
            // about 24, far beyond the tolerance of 4.
            EXPECT_TRUE(near(got, pure[q], 4)) << "quadrant " << q << " is not its colour";
        }
        // The picture covers rows 37 to 261, so row 36 is the last of the upper bar, and 263 lies
        // one row clear of the lower edge.
        for (int y : {0, 36, 263, 299})
            for (int x : {0, 200, 399}) EXPECT_TRUE(near(image.at(x, y), black, 0)) << "bar at " << x << "," << y;
        for (int x : {0, 399}) EXPECT_FALSE(near(image.at(x, 40), black, 20)) << "the picture spans the width";
    }
}

// The window starts out white, so black pixels prove that redraw painted the whole area without
// having a picture.
TEST_F(PresenterTest, BlackBeforeTheFirstPictureAndRedrawAfterAResize) {
    XWindow window{xvfb.display(), 400, 300};
    auto presenter = make(window);
    presenter.redraw();
    auto image = window.capture_when([](const XWindow::Image& i) { return near(i.at(200, 150), black, 0); });
    for (int y = 0; y < 300; y += 23)
        for (int x = 0; x < 400; x += 31) ASSERT_TRUE(near(image.at(x, y), black, 0)) << x << "," << y;

    const Yuv white{235, 128, 128};
    presenter.present(quadrants(320, 180, {white, white, white, white}, false, false), vd_base::Clock::now());
    image = window.capture_when([](const XWindow::Image& i) { return near(i.at(200, 150), {255, 255, 255}, 1); });
    // At 400x225 the picture starts at y = 37, so row 10 belongs to the upper bar.
    EXPECT_TRUE(near(image.at(200, 10), black, 0));

    // Wider than the picture now: bars at the sides, drawn without a new picture.
    window.resize(600, 200);
    presenter.redraw();
    // 320x180 scaled by 1.111 to 355.6x200 at x = 122.
    image = window.capture_when([](const XWindow::Image& i) {
        // In the old layout (300, 10) was in the black upper bar and (60, 100) inside the white
        // picture, so together they hold only once the new layout is drawn.
        return i.width == 600 && near(i.at(300, 10), {255, 255, 255}, 1) && near(i.at(60, 100), black, 0);
    });
    // Has to stop the test on failure: Image::at does no bounds check, and x = 475 in a 400 wide
    // image would read from the next row.
    ASSERT_EQ(image.width, 600u);
    EXPECT_TRUE(near(image.at(60, 100), black, 0));
    // The edges are near 122.2 and 477.8. The probes stay two to three pixels away on either side,
    // leaving room for rounding and blended edge pixels.
    EXPECT_TRUE(near(image.at(120, 100), black, 0));
    EXPECT_TRUE(near(image.at(125, 100), {255, 255, 255}, 1));
    EXPECT_TRUE(near(image.at(475, 100), {255, 255, 255}, 1));
    EXPECT_TRUE(near(image.at(480, 100), black, 0));
    // The picture now fills the height, so the bars of the first layout must be gone.
    EXPECT_TRUE(near(image.at(300, 1), {255, 255, 255}, 1));
}

// Filling this window would need a scale of only 723/720 = 1.004. The picture stays 1280x720
// instead, centred with 3 columns to the left and 1 row above (1.5 rounded down).
TEST_F(PresenterTest, ANearFitIsShownPixelForPixel) {
    XWindow window{xvfb.display(), 1286, 723};
    auto presenter = make(window);
    // Columns alternate black and white: any scaling would blur them to grey.
    decode::DecodedPicture p = quadrants(1280, 720, {{{16, 128, 128}, {16, 128, 128}, {16, 128, 128}, {16, 128, 128}}}, false, false);
    // Only luma of the odd columns is raised to white; chroma stays at 128, so the stripes carry
    // no colour.
    for (std::uint32_t y = 0; y < 720; ++y)
        for (std::uint32_t x = 1; x < 1280; x += 2) std::get<decode::Cpu>(p.planes).bytes[y * 1280 + x] = 235;
    presenter.present(p, vd_base::Clock::now());
    auto image = window.capture_when([](const XWindow::Image& i) { return near(i.at(4, 100), {255, 255, 255}, 1); });
    EXPECT_TRUE(near(image.at(2, 100), black, 0)) << "left of the picture";
    EXPECT_TRUE(near(image.at(3, 100), black, 0)) << "picture column 0";
    EXPECT_TRUE(near(image.at(4, 100), {255, 255, 255}, 1)) << "picture column 1";
    // Both ends are probed because a slight scale adds up across the picture: at 1.004 the stripes
    // would have drifted by about five columns here. Window column 1280 less 3 is picture column
    // 1277, which is odd and so white.
    EXPECT_TRUE(near(image.at(1280, 100), {255, 255, 255}, 1)) << "picture column 1277";
    EXPECT_TRUE(near(image.at(1281, 100), black, 0)) << "picture column 1278";
    EXPECT_TRUE(near(image.at(1282, 300), {255, 255, 255}, 1)) << "picture column 1279";
    EXPECT_TRUE(near(image.at(1283, 100), black, 0)) << "right of the picture";
    EXPECT_TRUE(near(image.at(4, 0), black, 0)) << "above: y = 1";
    EXPECT_TRUE(near(image.at(4, 1), {255, 255, 255}, 1)) << "picture row 0";
    EXPECT_TRUE(near(image.at(4, 720), {255, 255, 255}, 1)) << "picture row 719";
    EXPECT_TRUE(near(image.at(4, 721), black, 0)) << "below";
}

TEST_F(PresenterTest, RefusedPicturesLeaveTheScreenAsItWas) {
    XWindow window{xvfb.display(), 320, 180};
    auto presenter = make(window);
    const Yuv white{235, 128, 128};
    presenter.present(quadrants(320, 180, {white, white, white, white}, false, false), vd_base::Clock::now());
    window.capture_when([](const XWindow::Image& i) { return near(i.at(160, 90), {255, 255, 255}, 1); });

    auto shorter = quadrants(320, 180, {white, white, white, white}, false, false);
    auto& bytes = std::get<decode::Cpu>(shorter.planes).bytes;
    // One byte short of 86400 is the smallest shortage there can be, so the size check has to be
    // exact.
    bytes.resize(bytes.size() - 1);
    presenter.present(shorter, vd_base::Clock::now());
    decode::DecodedPicture empty;
    empty.width = 1;
    empty.height = 100;
    presenter.present(empty, vd_base::Clock::now());
    // A superset, because the log also holds messages from creating the device.
    EXPECT_THAT(log(), ::testing::IsSupersetOf({"present: short picture", "present: empty picture"}));
    // Only the first of the three calls counts; refused pictures leave the counter alone.
    EXPECT_EQ(stats->presented, 1u);
    EXPECT_TRUE(near(window.capture().at(160, 90), {255, 255, 255}, 1));
}

TEST_F(PresenterTest, SwapIntervalAndStatistics) {
    XWindow window{xvfb.display(), 64, 64};
    {
        // The scope ends the first presenter before a second one is made on the same window.
        auto presenter = make(window);
        EXPECT_EQ(presenter.sync_interval(), 1);
    }
    ::setenv("VD_NO_VSYNC", "", 1);
    auto presenter = make(window);
    ::unsetenv("VD_NO_VSYNC");
    // The variable is already unset here, so the interval was settled while the presenter was
    // created. Unsetting it keeps it from later tests in this process.
    EXPECT_EQ(presenter.sync_interval(), 0) << "present, with any value, is enough";

    const Yuv grey{128, 128, 128};
    for (int i = 0; i < 5; ++i) presenter.present(quadrants(64, 64, {grey, grey, grey, grey}, false, false), vd_base::Clock::now());
    // A frame whose planes hold less than its size claims is refused, not over-read.
    auto frame = as_frame(quadrants(64, 64, {grey, grey, grey, grey}, false, false), true);
    // The picture still claims 64 rows while its planes now hold 63.
    std::get<decode::Frame>(frame.planes).planes.height = 63;
    presenter.present(frame, vd_base::Clock::now());
    EXPECT_THAT(log(), ::testing::Contains("present: short picture"));
    presenter.redraw();
    // Five pictures and one redraw: a redraw counts as presented, the refused frame does not.
    EXPECT_EQ(stats->presented, 6u);
    EXPECT_FALSE(presenter.has_swap_times()) << "Xvfb's GLX reports no swap times";
    // Without swap times no pending picture can be matched to the screen, so nothing is measured.
    EXPECT_EQ(stats->glass_count, 0u);
}

TEST_F(PresenterTest, AWindowThatIsGoneIsReportedNotFatal) {
    XWindow window{xvfb.display(), 64, 64};
    // Taken now because destroy() resets the window's own copy to zero.
    const auto id = window.id();
    {
        auto presenter = make(window);
        // destroy() waits for the server, so the window is surely gone when the next picture is
        // presented.
        window.destroy();
        const Yuv grey{128, 128, 128};
        presenter.present(quadrants(64, 64, {grey, grey, grey, grey}, false, false), vd_base::Clock::now());
        presenter.redraw();
        EXPECT_THAT(log(), ::testing::Contains("present: window size: the window is gone"));
    }
    auto again = present::Presenter::create(device, {id}, stats);
    ASSERT_FALSE(again);
    EXPECT_EQ(again.error(), "window surface: no such window");
    // The window is gone here too, so this message shows that the missing context is reported
    // ahead of the missing window.
    EXPECT_EQ(present::Presenter::create(decode::VideoDevice{}, {id}, stats).error(),
              "window surface: the device has no OpenGL context");
}

// A red stream from libx264, decoded and drawn: the stream's own colour
// description has to reach the shader for red to come out red.
TEST_F(PresenterTest, ARedStreamIsDrawnRed) {
    // matrix is the name the scale filter takes and tag the one written into the stream; for
    // BT.601 the two differ, bt601 and smpte170m.
    struct Case {
        const char* matrix;
        const char* range;
        const char* tag;
        const char* format;
        bool bt601, full;
    };
    vd_testsupport::TempDir dir{"vd-present"};
    XWindow window{xvfb.display(), 320, 180};
    auto presenter = make(window);
    for (const auto& c : {Case{"bt709", "tv", "bt709", "yuv420p", false, false},
                          Case{"bt601", "pc", "smpte170m", "yuvj420p", true, true}}) {
        SCOPED_TRACE(c.tag);
        // The scale filter converts the pixels, while -colorspace and -color_range only describe
        // them, so both have to name the same matrix and range. The zerolatency tune turns off
        // frame reordering and lookahead, which suits the loop below: it feeds access units and
        // never drains the decoder.
        auto file = vd_media_test::encode(
            dir.path() / (std::string{c.tag} + ".h264"), "color=c=red:size=320x180:rate=30", 3,
            {"-vf", std::string{"scale=out_color_matrix="} + c.matrix + ":out_range=" + c.range + ",format=" + c.format,
             "-colorspace", c.tag, "-color_range", c.range, "-tune", "zerolatency"});
        decode::Decoder decoder{device};
        std::optional<decode::DecodedPicture> last;
        for (const auto& au : vd_media_test::access_units(vd_media_test::read_file(file))) {
            auto out = decoder.decode(au);
            // Results other than a picture are passed over, and the last picture wins.
            if (auto* p = std::get_if<decode::DecodedPicture>(&out)) last = std::move(*p);
        }
        ASSERT_TRUE(last.has_value());
        // Checking the flags before drawing tells a description lost in decoding from one ignored
        // by the shader.
        EXPECT_EQ(last->bt601, c.bt601);
        EXPECT_EQ(last->full_range, c.full);
        presenter.present(*last, vd_base::Clock::now());
        // The wait accepts more than the check after it, so a slightly wrong red ends the wait
        // early and is then reported with its values.
        auto image = window.capture_when([](const XWindow::Image& i) { return near(i.at(160, 90), {255, 0, 0}, 8); });
        EXPECT_TRUE(near(image.at(160, 90), {255, 0, 0}, 4))
            << image.at(160, 90).r << "," << image.at(160, 90).g << "," << image.at(160, 90).b;
        const Yuv dark{16, 128, 128};  // between the cases, so that the next red is its own
        presenter.present(quadrants(320, 180, {dark, dark, dark, dark}, false, false), vd_base::Clock::now());
        window.capture_when([](const XWindow::Image& i) { return near(i.at(160, 90), black, 0); });
    }
}

}  // namespace
