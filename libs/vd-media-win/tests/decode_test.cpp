// The decoder's own rules over a scripted transform: when it feeds, how it
// waits, drains, follows stream changes and falls back to software, and the
// texts it logs and fails with.

#include "vd_media_win/decode.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <vd_base/log.hpp>

#include <algorithm>
#include <mutex>

#include "fake_transform.hpp"
#include "pictures.hpp"
#include "sps_writer.hpp"

namespace {

using namespace vd_media_win::decode;
using namespace vd_media_win_test;
using Bytes = std::vector<std::uint8_t>;
using ::testing::ElementsAre;
using ::testing::HasSubstr;

Bytes sps_nal(std::uint32_t w, std::uint32_t h, std::optional<std::uint8_t> matrix = std::nullopt, bool full = false) {
    vd_media_test::Sps s;
    const std::uint32_t mw = (w + 15) / 16, mh = (h + 15) / 16;
    s.width_mbs_minus1 = mw - 1;
    s.height_units_minus1 = mh - 1;
    // Odd sizes need 4:4:4, whose crop counts single pixels.
    const std::uint32_t unit = (w | h) & 1 ? 1 : 2;
    if (unit == 1) {
        s.profile = 244;
        s.chroma_format = 3;
    }
    if (mw * 16 != w || mh * 16 != h) s.crop = {{0, (mw * 16 - w) / unit, 0, (mh * 16 - h) / unit}};
    if (matrix || full) s.vui = vd_media_test::Vui{.signal_type = true, .full_range = full, .matrix = matrix};
    return s.nal();
}

const Bytes pps{0x68, 0xCE, 0x3C, 0x80};
const Bytes idr_slice{0x65, 0x88, 0x84, 0x00, 0x33};
const Bytes p_slice{0x41, 0x9A, 0x02, 0x04};

Bytes unit(std::initializer_list<Bytes> nals) {
    Bytes out;
    for (const auto& n : nals) {
        out.insert(out.end(), {0, 0, 0, 1});
        out.insert(out.end(), n.begin(), n.end());
    }
    return out;
}

Bytes keyframe(std::uint32_t w = 1920, std::uint32_t h = 1080) { return unit({sps_nal(w, h), pps, idr_slice}); }
Bytes delta() { return unit({p_slice}); }

struct LogLine {
    vd_base::log::Level level;
    std::string text;
};

class DecoderTest : public ::testing::Test {
protected:
    void SetUp() override {
        lines_.clear();
        vd_base::log::set_max_level(vd_base::log::Level::Debug);
        vd_base::log::set_sink([this](const vd_base::log::Record& r) {
            if (r.target != "vd_media_win::decode") return;
            std::lock_guard lock{mutex_};
            lines_.push_back({r.level, std::string{r.message}});
        });
    }
    void TearDown() override {
        vd_base::log::set_sink({});
        vd_base::log::set_max_level(vd_base::log::Level::Info);
    }
    std::vector<std::string> logged(vd_base::log::Level level) {
        std::lock_guard lock{mutex_};
        std::vector<std::string> out;
        for (auto& l : lines_)
            if (l.level == level) out.push_back(l.text);
        return out;
    }
    Decoder decoder(std::optional<VideoDevice> device = std::nullopt) { return Decoder{std::move(device), fake.backend()}; }

    FakeBackend fake;
    FakeState& state = *fake.state;

private:
    std::mutex mutex_;
    std::vector<LogLine> lines_;
};

template <typename T>
bool is(const DecodeOutcome& o) {
    return std::holds_alternative<T>(o);
}

std::string error_of(const DecodeOutcome& o) { return is<Failed>(o) ? std::get<Failed>(o).error : "(no failure)"; }

TEST_F(DecoderTest, FeedsNothingUntilAnIdrUnitWithItsSps) {
    auto d = decoder();
    EXPECT_TRUE(is<Skipped>(d.decode(delta())));
    EXPECT_EQ(state.created, 0) << "no transform before the first SPS";

    EXPECT_TRUE(is<Skipped>(d.decode(unit({sps_nal(1920, 1080), pps}))));
    EXPECT_EQ(state.created, 1);
    EXPECT_EQ(state.input_type, (tf::FrameSize{1920, 1080}));
    EXPECT_EQ(state.output_type->subtype, tf::Subtype::Nv12) << "the NV12 type, not the first on offer";
    EXPECT_EQ(state.streaming, 1);
    EXPECT_THAT(logged(vd_base::log::Level::Info),
                ElementsAre("decoder: libavcodec H.264 (software) 1920x1080, video range"));

    EXPECT_TRUE(is<Skipped>(d.decode(unit({idr_slice}))));
    EXPECT_TRUE(is<Skipped>(d.decode(delta())));
    EXPECT_TRUE(state.inputs.empty());

    const auto key = keyframe();
    auto first = d.decode(key);
    ASSERT_TRUE(is<DecodedPicture>(first)) << error_of(first);
    EXPECT_TRUE(is<DecodedPicture>(d.decode(delta())));
    EXPECT_TRUE(is<DecodedPicture>(d.decode(unit({idr_slice}))));
    ASSERT_EQ(state.inputs.size(), 3u);
    EXPECT_EQ(state.inputs[0].bytes, key) << "the whole unit, start codes included";
    EXPECT_EQ(state.inputs[0].time, 166667);
    EXPECT_EQ(state.inputs[1].time, 333334);
    EXPECT_EQ(state.inputs[2].time, 500001);
    EXPECT_EQ(state.inputs[0].duration, 166667);
    EXPECT_TRUE(state.inputs[0].clean_point);
    EXPECT_FALSE(state.inputs[1].clean_point);
    EXPECT_TRUE(state.inputs[2].clean_point) << "an IDR without its SPS is still a clean point once fed";

    // The same SPS again neither reopens nor restarts anything.
    EXPECT_TRUE(is<DecodedPicture>(d.decode(keyframe())));
    EXPECT_EQ(state.created, 1);
}

TEST_F(DecoderTest, AFailureFlushesAndWaitsForTheNextKeyframe) {
    auto d = decoder();
    ASSERT_TRUE(is<DecodedPicture>(d.decode(keyframe())));

    state.input_script.push_back(tf::InputRefused{false, {"Invalid data found when processing input (error -1)"}});
    auto failed = d.decode(delta());
    EXPECT_EQ(error_of(failed), "libavcodec input: Invalid data found when processing input (error -1)");
    EXPECT_EQ(state.flushes, 1);
    EXPECT_FALSE(d.started());
    EXPECT_TRUE(is<Skipped>(d.decode(delta())));
    EXPECT_TRUE(is<Skipped>(d.decode(unit({idr_slice}))));
    EXPECT_TRUE(is<DecodedPicture>(d.decode(keyframe())));

    state.output_script.push_back({Step::Fail, {}, "corrupt (error -2)"});
    EXPECT_EQ(error_of(d.decode(delta())), "libavcodec decode: corrupt (error -2)");
    EXPECT_EQ(state.flushes, 2);
    EXPECT_TRUE(is<Skipped>(d.decode(delta())));
    EXPECT_TRUE(d.is_open()) << "a failed decode leaves the decoder usable";
}

TEST_F(DecoderTest, WaitsUpTo25MillisecondsForThePicture) {
    auto d = decoder();
    state.picture_delay = 3;
    ASSERT_TRUE(is<DecodedPicture>(d.decode(keyframe())));
    EXPECT_EQ(fake.clock->sleeps, 3);
    EXPECT_THAT(logged(vd_base::log::Level::Debug), ElementsAre("decoder: waited 1.5 ms for the picture"));

    state.picture_delay = 2;  // 1.0 ms: not worth a line
    ASSERT_TRUE(is<DecodedPicture>(d.decode(delta())));
    EXPECT_EQ(logged(vd_base::log::Level::Debug).size(), 1u);

    state.picture_delay = -1;
    fake.clock->sleeps = 0;
    EXPECT_TRUE(is<Pending>(d.decode(delta())));
    EXPECT_EQ(fake.clock->sleeps, 50);
    EXPECT_EQ(logged(vd_base::log::Level::Debug).back(), "decoder: no picture for this access unit within 25ms");

    // Parameter sets alone are fed without waiting for a picture.
    fake.clock->sleeps = 0;
    EXPECT_TRUE(is<Pending>(d.decode(unit({sps_nal(1920, 1080), pps}))));
    EXPECT_EQ(fake.clock->sleeps, 0);
    EXPECT_EQ(state.inputs.size(), 4u);
}

TEST_F(DecoderTest, NotAcceptingDrainsThePendingPictureFirst) {
    auto d = decoder();
    state.picture_delay = -1;
    state.input_script = {tf::InputRefused{true, {"Resource temporarily unavailable (error -11)"}}, std::nullopt};
    state.output_script = {{Step::Picture, {}, {}, 7}, {Step::NeedMore}, {Step::NeedMore}};
    auto out = d.decode(keyframe());
    ASSERT_TRUE(is<DecodedPicture>(out)) << error_of(out);
    EXPECT_EQ(nv12_bytes(std::get<DecodedPicture>(out))[0], luma_at(0, 0, 7)) << "the earlier picture";
    EXPECT_EQ(state.inputs.size(), 2u) << "the unit is given again";
    EXPECT_EQ(fake.clock->sleeps, 0) << "an earlier picture ends the wait";

    // A picture of the unit itself wins over the earlier one.
    state.input_script = {tf::InputRefused{true, {"busy"}}, std::nullopt};
    state.output_script = {{Step::Picture, {}, {}, 7}, {Step::NeedMore}, {Step::Picture, {}, {}, 9}, {Step::NeedMore}};
    out = d.decode(delta());
    ASSERT_TRUE(is<DecodedPicture>(out));
    EXPECT_EQ(nv12_bytes(std::get<DecodedPicture>(out))[0], luma_at(0, 0, 9));

    // Refused twice: flushed.
    state.input_script = {tf::InputRefused{true, {"busy"}}, tf::InputRefused{true, {"still busy"}}};
    state.output_script = {{Step::NeedMore}};
    EXPECT_EQ(error_of(d.decode(delta())), "libavcodec input: still busy");
    EXPECT_EQ(state.flushes, 1);
}

TEST_F(DecoderTest, DrainKeepsTheLastOfSeveralPictures) {
    auto d = decoder();
    state.picture_delay = -1;
    state.output_script = {{Step::Picture, {}, {}, 1}, {Step::Picture, {}, {}, 2}, {Step::Picture, {}, {}, 3}};
    auto out = d.decode(keyframe());
    ASSERT_TRUE(is<DecodedPicture>(out));
    EXPECT_EQ(nv12_bytes(std::get<DecodedPicture>(out))[0], luma_at(0, 0, 3));
}

TEST_F(DecoderTest, FollowsTheTransformThroughAStreamChange) {
    auto d = decoder();
    ASSERT_TRUE(is<DecodedPicture>(d.decode(keyframe())));

    state.output_types = {{tf::Subtype::Nv12, {1280, 736}}};
    state.picture_size = {1280, 720};
    state.picture_delay = -1;
    state.output_script = {{Step::StreamChange}, {Step::Picture}, {Step::NeedMore}};
    auto out = d.decode(keyframe(1280, 720));
    ASSERT_TRUE(is<DecodedPicture>(out)) << error_of(out);
    const auto& picture = std::get<DecodedPicture>(out);
    EXPECT_EQ(picture.width, 1280u);
    EXPECT_EQ(picture.height, 720u);
    EXPECT_EQ(nv12_bytes(picture).size(), 1280u * 720 * 3 / 2);
    EXPECT_EQ(state.created, 1) << "a new size does not reopen a running transform";
    EXPECT_EQ(d.frame_size(), (tf::FrameSize{1280, 736}));
    EXPECT_THAT(logged(vd_base::log::Level::Info), ::testing::Contains("decoder: stream changed to 1280x720 (frames of 1280x736)"));

    // A stream change whose new output cannot be chosen closes the transform,
    // so the stream's next SPS opens a fresh one.
    state.output_types = {{tf::Subtype::I420, {640, 368}}};
    state.output_script = {{Step::StreamChange}};
    EXPECT_EQ(error_of(d.decode(keyframe(640, 360))), "the H.264 decoder offers no NV12 output");
    EXPECT_FALSE(d.is_open());
    state.output_types = {{tf::Subtype::Nv12, {640, 368}}};
    state.picture_size = {640, 360};
    state.picture_delay = 0;
    EXPECT_TRUE(is<DecodedPicture>(d.decode(keyframe(640, 360))));
    EXPECT_EQ(state.created, 2);
}

TEST_F(DecoderTest, FallsBackToSoftware) {
    const VideoDevice gpu{.adapter = "Fake GPU", .gl = nullptr, .hardware = std::make_shared<FakeHardware>(), .hardware_decode = true};
    struct Case {
        const char* name;
        bool aware;
        bool hardware_decode;
        std::optional<std::string> refuse_bind;
        std::optional<std::string> refuse_size;
        bool software_pictures;
        std::string describe;
        std::vector<std::string> info;
        int created;
    };
    const std::vector<Case> cases{
        {"decodes in hardware", true, true, {}, {}, false, "libavcodec H.264 (VA-API on Fake GPU)",
         {"decoder: libavcodec H.264 (VA-API on Fake GPU) 3840x2160, video range"}, 1},
        {"the transform knows no hardware", false, true, {}, {}, false, "libavcodec H.264 (software)",
         {"decoder: libavcodec H.264 (software) 3840x2160, video range"}, 1},
        {"the device says no hardware", true, false, {}, {}, false, "libavcodec H.264 (software)",
         {"decoder: libavcodec H.264 (software) 3840x2160, video range"}, 1},
        {"the device refuses the transform", true, true, "no surfaces (error -12)", {}, false,
         "libavcodec H.264 (software)",
         {"decoder: Fake GPU refused VA-API (no surfaces (error -12)); decoding in software",
          "decoder: libavcodec H.264 (software) 3840x2160, video range"},
         1},
        {"the device takes the transform but not the stream: libavcodec decodes it in software", true, true, {}, {},
         true, "libavcodec H.264 (software)",
         {"decoder: libavcodec H.264 (VA-API on Fake GPU) 3840x2160, video range",
          "decoder: VA-API can't take this stream; libavcodec decodes it in software"},
         1},
        {"the hardware refuses the size", true, true, {}, "larger than the device's 2048x2048", false,
         "libavcodec H.264 (software)",
         {"decoder: VA-API refused 3840x2160 (larger than the device's 2048x2048); decoding in software",
          "decoder: libavcodec H.264 (software) 3840x2160, video range"},
         2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TearDown();
        fake = FakeBackend{};
        SetUp();
        fake.state->hardware_aware = c.aware;
        fake.state->refuse_hardware = c.refuse_bind;
        fake.state->refuse_hardware_input_type = c.refuse_size;
        fake.state->software_pictures = c.software_pictures;
        fake.state->picture_size = {3840, 2160};
        auto device = gpu;
        device.hardware_decode = c.hardware_decode;
        Decoder d{device, fake.backend()};
        EXPECT_TRUE(is<DecodedPicture>(d.decode(keyframe(3840, 2160))));
        EXPECT_TRUE(is<DecodedPicture>(d.decode(delta())));
        EXPECT_EQ(d.describe(), c.describe);
        EXPECT_EQ(logged(vd_base::log::Level::Info), c.info);
        EXPECT_EQ(fake.state->created, c.created);
        EXPECT_EQ(fake.state->alive, 1);
        if (c.refuse_size) {
            EXPECT_FALSE(d.device()->hardware_decode) << "hardware is given up for this decoder's device";
            EXPECT_TRUE(gpu.hardware_decode) << "but not for other copies";
        }
    }
}

TEST_F(DecoderTest, OpeningFailuresAndTheNextSps) {
    struct Case {
        const char* name;
        std::function<void(FakeState&)> arrange;
        std::string error;
    };
    const std::vector<Case> cases{
        {"no decoder", [](FakeState& s) { s.cannot_create = "libavcodec was built without it"; },
         "no H.264 decoder (libavcodec): libavcodec was built without it"},
        {"input type", [](FakeState& s) { s.refuse_input_type = "Invalid argument (error -22)"; },
         "H.264 input type: Invalid argument (error -22)"},
        {"no NV12", [](FakeState& s) { s.output_types = {{tf::Subtype::I420, {1920, 1088}}}; },
         "the H.264 decoder offers no NV12 output"},
        {"output types", [](FakeState& s) { s.output_types_error = "gone"; }, "decoder output types: gone"},
        {"NV12 refused", [](FakeState& s) { s.refuse_output_type = "no"; }, "NV12 output type: no"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fake = FakeBackend{};
        c.arrange(*fake.state);
        Decoder d{std::nullopt, fake.backend()};
        EXPECT_EQ(error_of(d.decode(keyframe())), c.error);
        EXPECT_FALSE(d.is_open());
        EXPECT_EQ(fake.state->alive, 0) << "nothing half-open is kept";
        EXPECT_TRUE(is<Skipped>(d.decode(delta())));

        const int created = fake.state->created;
        *fake.state = FakeState{};
        fake.state->created = created;
        EXPECT_TRUE(is<DecodedPicture>(d.decode(keyframe()))) << "the next SPS opens it again";
    }
}

Bytes expected_nv12(std::uint32_t width, std::uint32_t height, tf::FrameSize frame, int tag) {
    Bytes out(std::size_t{width} * height * 3 / 2, 0);
    for (std::uint32_t y = 0; y < std::min(height, frame.height); ++y)
        for (std::uint32_t x = 0; x < std::min(width, frame.width); ++x) out[y * width + x] = luma_at(x, y, tag);
    const std::size_t base = std::size_t{width} * height;
    for (std::uint32_t y = 0; y < std::min(height / 2, (frame.height + 1) / 2); ++y)
        for (std::uint32_t x = 0; x < std::min(width / 2, (frame.width + 1) / 2); ++x) {
            out[base + y * width + 2 * x] = u_at(x, y);
            out[base + y * width + 2 * x + 1] = v_at(x, y);
        }
    return out;
}

TEST_F(DecoderTest, CopiesThePictureIntoNv12) {
    struct Case {
        const char* name;
        std::uint32_t sps_w, sps_h;
        tf::FrameSize frame;
        bool planar;
        std::uint32_t w, h;
    };
    const std::vector<Case> cases{
        {"planar with a wide pitch", 320, 180, {320, 180}, true, 320, 180},
        {"interleaved", 320, 180, {320, 180}, false, 320, 180},
        {"an odd-sized frame is copied as far as it goes", 176, 144, {175, 143}, true, 176, 144},
        {"a frame smaller than its SPS is copied as far as it goes", 640, 360, {320, 200}, true, 640, 360},
        {"a frame larger than its SPS gives the SPS's size", 320, 180, {336, 192}, false, 320, 180},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fake = FakeBackend{};
        fake.state->picture_size = c.frame;
        fake.state->planar = c.planar;
        fake.state->output_types = {{tf::Subtype::Nv12, {c.sps_w, c.sps_h}}};
        Decoder d{std::nullopt, fake.backend()};
        auto out = d.decode(keyframe(c.sps_w, c.sps_h));
        ASSERT_TRUE(is<DecodedPicture>(out)) << error_of(out);
        const auto& p = std::get<DecodedPicture>(out);
        EXPECT_EQ(p.width, c.w);
        EXPECT_EQ(p.height, c.h);
        EXPECT_EQ(nv12_bytes(p), expected_nv12(c.w, c.h, c.frame, 1));
        const bool covered = c.frame.width >= c.w && c.frame.height >= c.h;
        EXPECT_EQ(std::holds_alternative<Frame>(p.planes), covered) << "drawn from the frame unless it is too small";
    }
}

TEST_F(DecoderTest, ColourAndPictureFailures) {
    struct Case {
        std::optional<std::uint8_t> matrix;
        bool full;
        bool bt601;
        std::string log;
    };
    for (const auto& c : std::vector<Case>{{std::nullopt, false, false, "decoder: libavcodec H.264 (software) 1920x1080, video range"},
                                           {5, false, true, "decoder: libavcodec H.264 (software) 1920x1080, video range, BT.601"},
                                           {6, true, true, "decoder: libavcodec H.264 (software) 1920x1080, full range, BT.601"},
                                           {1, true, false, "decoder: libavcodec H.264 (software) 1920x1080, full range"}}) {
        TearDown();
        fake = FakeBackend{};
        SetUp();
        Decoder d{std::nullopt, fake.backend()};
        auto out = d.decode(unit({sps_nal(1920, 1080, c.matrix, c.full), pps, idr_slice}));
        ASSERT_TRUE(is<DecodedPicture>(out));
        EXPECT_EQ(std::get<DecodedPicture>(out).bt601, c.bt601);
        EXPECT_EQ(std::get<DecodedPicture>(out).full_range, c.full);
        EXPECT_THAT(logged(vd_base::log::Level::Info), ElementsAre(c.log));
    }

    auto d = decoder();
    auto& s = *fake.state;  // the fixture's reference went with the old fake
    s.bottom_up = true;
    EXPECT_EQ(error_of(d.decode(keyframe())), "bottom-up picture");
    EXPECT_EQ(s.flushes, 1);
    s.bottom_up = false;
    s.lock_error = "Input/output error (error -5)";
    EXPECT_EQ(error_of(d.decode(keyframe())), "lock picture: Input/output error (error -5)");
    EXPECT_EQ(s.flushes, 2);
}

// A stream this build cannot show is named from its SPS and never fed: a
// transform running for an earlier stream closes, and the next SPS that can
// be shown opens a fresh one.
TEST_F(DecoderTest, StreamsThatCannotBeShownAreNamedAndNotFed) {
    using R = Unshowable::Reason;
    auto sps = [](auto&& change) {
        vd_media_test::Sps s;
        s.width_mbs_minus1 = 119;
        s.height_units_minus1 = 67;
        s.crop = {{0, 0, 0, 4}};
        change(s);
        return s.nal();
    };
    struct Case {
        const char* name;
        Bytes sps;
        Unshowable want;
    };
    const std::vector<Case> cases{
        {"4:4:4", sps([](auto& s) { s.profile = 244; s.chroma_format = 3; s.crop = {{0, 0, 0, 8}}; }),
         {R::ChromaFormat, 1920, 1080, 3, 8}},
        {"4:2:2", sps([](auto& s) { s.profile = 122; s.chroma_format = 2; s.crop = {{0, 0, 0, 8}}; }),
         {R::ChromaFormat, 1920, 1080, 2, 8}},
        {"monochrome", sps([](auto& s) { s.profile = 100; s.chroma_format = 0; s.crop = {{0, 0, 0, 8}}; }),
         {R::ChromaFormat, 1920, 1080, 0, 8}},
        {"10-bit", sps([](auto& s) { s.profile = 110; s.bit_depth_minus8 = 2; }), {R::BitDepth, 1920, 1080, 1, 10}},
        {"over the size limit", sps([](auto& s) { s.width_mbs_minus1 = 1023; s.height_units_minus1 = 539; s.crop.reset(); }),
         {R::TooLarge, 16384, 8640, 1, 8}},
        {"cropped to nothing", sps([](auto& s) { s.crop = {{480, 480, 0, 4}}; }), {R::Empty, 0, 1080, 1, 8}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fake = FakeBackend{};
        Decoder d{std::nullopt, fake.backend()};
        ASSERT_TRUE(is<DecodedPicture>(d.decode(keyframe())));
        auto out = d.decode(unit({c.sps, pps, idr_slice}));
        ASSERT_TRUE(is<Unshowable>(out));
        EXPECT_EQ(std::get<Unshowable>(out), c.want);
        EXPECT_EQ(fake.state->alive, 0) << "the running transform is closed";
        auto later = d.decode(delta());
        ASSERT_TRUE(is<Unshowable>(later)) << "its units stay unshowable";
        EXPECT_EQ(std::get<Unshowable>(later), c.want);
        EXPECT_EQ(fake.state->inputs.size(), 1u) << "nothing of the stream is fed";

        EXPECT_TRUE(is<DecodedPicture>(d.decode(keyframe())));
        EXPECT_EQ(fake.state->created, 2);
    }
}

// An SPS that crops to 1 pixel in 4:2:0 is impossible, so the empty picture
// comes from the frame: the decoder refuses it instead of handing out planes
// that hold no row to read.
TEST_F(DecoderTest, AnEmptyFrameIsRefused) {
    auto d = decoder();
    state.picture_size = {0, 0};
    EXPECT_EQ(error_of(d.decode(keyframe())), "lock picture: an empty frame of 0x0");
    state.picture_size = {1920, 0};
    EXPECT_EQ(error_of(d.decode(keyframe())), "lock picture: an empty frame of 1920x0");
    state.picture_size = {1920, 1080};
    EXPECT_TRUE(is<DecodedPicture>(d.decode(keyframe())));
}

}  // namespace
