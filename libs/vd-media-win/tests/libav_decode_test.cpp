// The decoder on libavcodec, fed access units of streams that libx264 encodes
// here, with ffmpeg's own decode of the same file as the judge: every picture
// must carry the same planes.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <vd_testsupport/temp_dir.hpp>

extern "C" {
#include <libavutil/buffer.h>
#include <libavutil/frame.h>
}

#include "fuzz_input.hpp"
#include "libav.hpp"
#include "pictures.hpp"
#include "sps_writer.hpp"
#include "vd_media_test/programs.hpp"
#include "vd_media_win/decode.hpp"

namespace {

using namespace vd_media_win::decode;
using Bytes = std::vector<std::uint8_t>;

// ffmpeg's decode as planar 4:2:0 frames, turned into NV12 the way the
// picture holds them.
std::vector<Bytes> reference_frames(const std::filesystem::path& file, std::uint32_t w, std::uint32_t h) {
    const auto raw = file.string() + ".yuv";
    auto r = vd_media_test::run({"ffmpeg", "-hide_banner", "-loglevel", "error", "-nostdin", "-y", "-i", file.string(),
                                 "-f", "rawvideo", raw});
    EXPECT_EQ(r.exit_code, 0) << r.output;
    const auto planar = vd_media_test::read_file(raw);
    // Each chroma plane has a quarter of the luma samples. For 320x240 that is 76800 + 2 * 19200 =
    // 115200 bytes a frame. Both sides must be even and match the file, or the frames are cut at
    // the wrong places.
    const std::size_t luma = std::size_t{w} * h, chroma = luma / 4, frame = luma + 2 * chroma;
    std::vector<Bytes> out;
    // A partial frame at the end is dropped, so truncated output shows up as fewer frames.
    for (std::size_t at = 0; at + frame <= planar.size(); at += frame) {
        Bytes nv12(planar.begin() + static_cast<std::ptrdiff_t>(at), planar.begin() + static_cast<std::ptrdiff_t>(at + luma));
        for (std::size_t i = 0; i < chroma; ++i) {
            // The file holds the whole U plane and then the whole V plane; NV12 wants them as U, V
            // pairs.
            nv12.push_back(planar[at + luma + i]);
            nv12.push_back(planar[at + luma + chroma + i]);
        }
        out.push_back(std::move(nv12));
    }
    return out;
}

// Sorts what decode returned by outcome. Pictures keep their order, but nothing records which unit
// gave which picture.
struct Decoded {
    std::vector<DecodedPicture> pictures;
    int skipped = 0;
    int pending = 0;
    std::vector<std::string> failures;
};

// Feeds the units in order, one decode call each, starting at index from. Unshowable results are
// counted nowhere, so a test that expects them calls decode itself.
Decoded decode_all(Decoder& d, const std::vector<Bytes>& units, std::size_t from = 0) {
    Decoded out;
    for (std::size_t i = from; i < units.size(); ++i) {
        auto o = d.decode(units[i]);
        // Moving the picture out leaves the variant on the same alternative, so the checks below
        // still see which outcome it was.
        if (auto* p = std::get_if<DecodedPicture>(&o)) out.pictures.push_back(std::move(*p));
        if (std::holds_alternative<Skipped>(o)) ++out.skipped;
        if (std::holds_alternative<Pending>(o)) ++out.pending;
        if (auto* f = std::get_if<Failed>(&o)) out.failures.push_back(f->error);
    }
    return out;
}

std::filesystem::path encode(const vd_testsupport::TempDir& dir, const std::string& name, const std::string& size,
                             int frames, std::vector<std::string> extra) {
    // The zerolatency tune turns off B-frames and lookahead, so pictures come out in input order
    // and none has to wait for later units. The -s option scales the 352x288 source to the wanted
    // size.
    std::vector<std::string> options{"-preset", "veryfast", "-tune", "zerolatency", "-s", size};
    options.insert(options.end(), extra.begin(), extra.end());
    return vd_media_test::encode(dir.path() / name, "testsrc2=size=352x288:rate=30", frames, options);
}

TEST(LibavDecoder, PicturesMatchFfmpegsOwnDecode) {
    struct Stream {
        const char* name;
        std::uint32_t w, h;
        std::vector<std::string> options;
        bool bt601, full;
    };
    // Each stream makes a different demand. 330x186 is no multiple of 16, so it is coded as
    // 336x192 and cropped by the SPS; four slices must still count as one access unit and give one
    // picture; the last stream is the one that expects both colour flags set.
    const std::vector<Stream> streams{
        {"baseline", 320, 240, {"-profile:v", "baseline"}, false, false},
        {"high, cropped to 330x186", 330, 186, {"-profile:v", "high"}, false, false},
        {"high with four slices", 640, 360, {"-profile:v", "high", "-x264-params", "slices=4"}, false, false},
        {"full-range BT.601", 320, 180, {"-colorspace", "smpte170m", "-color_range", "pc", "-pix_fmt", "yuvj420p"}, true, true},
    };
    vd_testsupport::TempDir dir{"vd-libav"};
    for (const auto& s : streams) {
        SCOPED_TRACE(s.name);
        const int frames = 12;
        // The width keeps the two streams that start with "high" apart: high330.h264 and
        // high640.h264.
        auto file = encode(dir, std::string{s.name}.substr(0, 4) + std::to_string(s.w) + ".h264",
                           std::to_string(s.w) + "x" + std::to_string(s.h), frames, s.options);
        auto units = vd_media_test::access_units(vd_media_test::read_file(file));
        ASSERT_EQ(units.size(), static_cast<std::size_t>(frames));
        Decoder d{std::nullopt};
        auto got = decode_all(d, units);
        // The message is evaluated only when the check fails, so front() is not called on an empty
        // vector.
        EXPECT_TRUE(got.failures.empty()) << got.failures.front();
        EXPECT_EQ(got.pending, 0) << "one unit in, one picture out";
        auto reference = reference_frames(file, s.w, s.h);
        // Has to end the test on a mismatch, since the loop below indexes both lists with the same
        // i.
        ASSERT_EQ(got.pictures.size(), reference.size());
        for (std::size_t i = 0; i < reference.size(); ++i) {
            const auto& p = got.pictures[i];
            ASSERT_EQ(p.width, s.w);
            ASSERT_EQ(p.height, s.h);
            EXPECT_EQ(p.bt601, s.bt601);
            EXPECT_EQ(p.full_range, s.full);
            EXPECT_TRUE(std::ranges::equal(vd_media_win_test::nv12_bytes(p), reference[i])) << "picture " << i << " differs";
        }
        EXPECT_EQ(d.describe(), "libavcodec H.264 (software)");
    }
}

TEST(LibavDecoder, JoinsTheStreamAtItsNextKeyframe) {
    vd_testsupport::TempDir dir{"vd-libav"};
    // A keyframe interval of 5 puts keyframes at units 0, 5 and 10.
    auto file = encode(dir, "gop.h264", "320x240", 12, {"-g", "5"});
    auto units = vd_media_test::access_units(vd_media_test::read_file(file));
    Decoder d{std::nullopt};
    auto got = decode_all(d, units, 2);  // joins after the first keyframe, as after a loss
    EXPECT_EQ(got.skipped, 3) << "units 2 to 4 come before the keyframe at 5";
    auto reference = reference_frames(file, 320, 240);
    // Units 5 to 11 give seven pictures. The reference was decoded from the start of the file, so
    // picture i is compared with frame 5 + i.
    ASSERT_EQ(got.pictures.size(), 7u);
    for (std::size_t i = 0; i < got.pictures.size(); ++i) EXPECT_TRUE(std::ranges::equal(vd_media_win_test::nv12_bytes(got.pictures[i]), reference[5 + i]));
}

TEST(LibavDecoder, FollowsAResolutionChangeMidStream) {
    vd_testsupport::TempDir dir{"vd-libav"};
    auto big = encode(dir, "big.h264", "640x360", 6, {"-profile:v", "high"});
    auto small = encode(dir, "small.h264", "320x240", 6, {"-profile:v", "main"});
    auto bytes = vd_media_test::read_file(big);
    auto tail = vd_media_test::read_file(small);
    // Both files are byte streams delimited by start codes, so they can simply be joined. The
    // second half opens with its own SPS and keyframe, which is where the decoder has to switch
    // size.
    bytes.insert(bytes.end(), tail.begin(), tail.end());
    auto units = vd_media_test::access_units(bytes);
    ASSERT_EQ(units.size(), 12u);

    Decoder d{std::nullopt};
    auto got = decode_all(d, units);
    ASSERT_TRUE(got.failures.empty()) << got.failures.front();
    ASSERT_EQ(got.pictures.size(), 12u);
    auto first = reference_frames(big, 640, 360);
    auto second = reference_frames(small, 320, 240);
    for (std::size_t i = 0; i < 6; ++i) {
        EXPECT_EQ(got.pictures[i].width, 640u);
        EXPECT_TRUE(std::ranges::equal(vd_media_win_test::nv12_bytes(got.pictures[i]), first[i])) << i;
        EXPECT_EQ(got.pictures[6 + i].width, 320u);
        EXPECT_EQ(got.pictures[6 + i].height, 240u);
        EXPECT_TRUE(std::ranges::equal(vd_media_win_test::nv12_bytes(got.pictures[6 + i]), second[i])) << 6 + i;
    }
    // The size follows the latest stream, not the one the decoder started with.
    EXPECT_EQ(d.frame_size(), (vd_media_win::transform::FrameSize{320, 240}));
}

// The SPS the decoder sizes its pictures by is the unit's first; a host can
// put one there that the slices do not use. The copy stops at what the
// decoded frame holds.
TEST(LibavDecoder, APictureSmallerThanItsSpsSaysIsCopiedOnlyAsFarAsItGoes) {
    vd_testsupport::TempDir dir{"vd-libav"};
    auto file = encode(dir, "real.h264", "320x240", 2, {"-profile:v", "baseline"});
    auto units = vd_media_test::access_units(vd_media_test::read_file(file));
    vd_media_test::Sps claim;
    // An id other than the one libx264 writes leaves the stream's own SPS in force: the slices
    // still refer to that one and decode to 320x240.
    claim.id = 1;
    // Both fields count 16-pixel macroblocks less one: (119 + 1) * 16 = 1920 and (67 + 1) * 16 =
    // 1088.
    claim.width_mbs_minus1 = 119;
    claim.height_units_minus1 = 67;
    // The start code that sets the added SPS apart; it must go before the unit's own bytes, so
    // that the claim is the first SPS found.
    Bytes first{0, 0, 0, 1};
    auto nal = claim.nal();
    first.insert(first.end(), nal.begin(), nal.end());
    first.insert(first.end(), units[0].begin(), units[0].end());
    units[0] = first;

    Decoder d{std::nullopt};
    auto got = decode_all(d, units);
    ASSERT_TRUE(got.failures.empty()) << got.failures.front();
    ASSERT_EQ(got.pictures.size(), 2u);
    const auto& p = got.pictures[0];
    ASSERT_EQ(p.width, 1920u);
    ASSERT_EQ(p.height, 1088u);
    auto reference = reference_frames(file, 320, 240);
    ASSERT_TRUE(std::holds_alternative<Cpu>(p.planes)) << "copied, since the frame is smaller";
    const auto bytes = vd_media_win_test::nv12_bytes(p);
    // The buffers differ in row length: row 1 starts at byte 320 in the reference and at byte 1920
    // in the picture. Only luma is compared.
    for (std::size_t row = 0; row < 240; ++row) {
        ASSERT_TRUE(std::equal(reference[0].begin() + static_cast<std::ptrdiff_t>(row * 320),
                               reference[0].begin() + static_cast<std::ptrdiff_t>(row * 320 + 320),
                               bytes.begin() + static_cast<std::ptrdiff_t>(row * 1920)))
            << "row " << row;
    }
    // 1920 * 240 is the first byte of row 240, just past the last row copied. Offset 400 below
    // lies in row 0, beyond the frame's last column, 319.
    EXPECT_EQ(bytes[1920 * 240], 0) << "below the frame: nothing";
    EXPECT_EQ(bytes[400], 0) << "right of the frame: nothing";
}

// What libx264 makes of pixel formats the pictures cannot carry: the decoder
// names each from the stream's SPS and feeds none of it.
TEST(LibavDecoder, NamesStreamsItCannotShow) {
    using R = Unshowable::Reason;
    vd_testsupport::TempDir dir{"vd-libav"};
    // The last two numbers are the chroma format as the SPS codes it (1 for 4:2:0, 2 for 4:2:2, 3
    // for 4:4:4) and the bit depth. The 10-bit stream has a chroma format that would do, so depth
    // alone rules it out.
    const std::vector<std::pair<std::string, Unshowable>> cases{
        {"yuv420p10le", {R::BitDepth, 160, 96, 1, 10}},
        {"yuv422p", {R::ChromaFormat, 160, 96, 2, 8}},
        {"yuv444p", {R::ChromaFormat, 160, 96, 3, 8}},
    };
    for (const auto& [format, want] : cases) {
        SCOPED_TRACE(format);
        auto file = encode(dir, format + ".h264", "160x96", 3, {"-pix_fmt", format});
        auto units = vd_media_test::access_units(vd_media_test::read_file(file));
        Decoder d{std::nullopt};
        // Every unit must get the same answer, not just the one that opens the stream.
        for (const auto& u : units) {
            auto out = d.decode(u);
            ASSERT_TRUE(std::holds_alternative<Unshowable>(out));
            EXPECT_EQ(std::get<Unshowable>(out), want);
        }
        // The verdict comes from the SPS alone, so no transform may have been opened for it.
        EXPECT_FALSE(d.is_open());
    }
}

// What the decoder fuzz target once found: units whose SPS crops the picture
// to nothing. No picture may come out that cannot be read at its size.
TEST(LibavDecoder, NoPictureOfTheFuzzersFindsIsUnreadable) {
    for (const char* name : {"zero_width_picture"}) {
        SCOPED_TRACE(name);
        const auto input = vd_media_test::read_file(std::filesystem::path{VD_DECODER_SEEDS} / name);
        // An empty input would yield no units, and the test would pass without checking anything.
        ASSERT_FALSE(input.empty());
        Decoder d{std::nullopt};
        // The units are views into input, which therefore has to outlive this loop.
        for (auto unit : vd_media_win_test::fuzz_units(input)) {
            auto out = d.decode(unit);
            // Any other outcome is accepted here; only a picture handed out has to prove readable.
            if (auto* p = std::get_if<DecodedPicture>(&out)) {
                EXPECT_TRUE(vd_media_win_test::rows_readable(*p)) << p->width << "x" << p->height;
            }
        }
    }
}

// The hardware's surfaces are a small fixed pool: a picture read back into
// memory gives its surface back at once, though the picture itself is kept
// for drawing.
TEST(LibavSample, AHardwareSurfaceGoesBackOnceReadBack) {
    struct Surface {
        int released = 0;
    } surface;
    AVFrame* frame = av_frame_alloc();
    ASSERT_NE(frame, nullptr);
    frame->format = AV_PIX_FMT_VAAPI;
    frame->width = 64;
    frame->height = 32;
    static std::uint8_t handle = 0;
    // libavutil calls this when the last reference to the buffer goes, so the count tells when the
    // surface would return to its pool. The one-byte handle is static and needs no freeing.
    frame->buf[0] = av_buffer_create(&handle, 1, [](void* opaque, std::uint8_t*) { ++static_cast<Surface*>(opaque)->released; },
                                     &surface, 0);
    // For VAAPI frames data[3] carries the surface handle rather than pixels.
    frame->data[3] = &handle;
    // Reads the surface back as NV12 of mid grey, as av_hwframe_transfer_data would.
    auto read_back = [](AVFrame* dst, const AVFrame* src, int) -> int {
        dst->width = src->width;
        dst->height = src->height;
        // av_frame_get_buffer needs the format set on dst beforehand, which is left to the caller.
        // It may pad the rows, hence the row-by-row fill by linesize.
        if (int rc = av_frame_get_buffer(dst, 0); rc < 0) return rc;
        for (int r = 0; r < dst->height; ++r) std::memset(dst->data[0] + r * dst->linesize[0], 0x80, dst->width);
        for (int r = 0; r < dst->height / 2; ++r) std::memset(dst->data[1] + r * dst->linesize[1], 0x40, dst->width);
        return 0;
    };

    // The sample takes the frame over: the test does not free it, and the surface's release
    // depends on the sample from here on.
    auto sample = vd_media_win::libav::output_sample(frame, read_back);
    EXPECT_TRUE(sample->from_hardware());
    EXPECT_EQ(surface.released, 0);
    auto planes = sample->lock();
    ASSERT_TRUE(planes.has_value()) << planes.error().text;
    EXPECT_EQ(surface.released, 1) << "the surface is back in the pool";
    EXPECT_EQ(planes->width, 64u);
    // The last luma pixel of the 64x32 picture; the next check reads the last V byte, in chroma
    // row 15. Both would miss if the pitch were wrong.
    EXPECT_EQ(planes->y[63 + 31 * planes->y_pitch], 0x80) << "the copy lives on";
    EXPECT_EQ(planes->u[63 + 15 * planes->chroma_pitch], 0x40);
    // The surface is already gone, so a second lock has to serve the copy made by the first; the
    // equal pointers show that.
    auto again = sample->lock();
    ASSERT_TRUE(again.has_value());
    EXPECT_EQ(again->y, planes->y) << "read back once";
    // Tells where the picture was decoded, not where its planes lie now.
    EXPECT_TRUE(sample->from_hardware());
    sample.reset();
    // Still one: destroying the sample must not release the surface a second time.
    EXPECT_EQ(surface.released, 1);
}

}  // namespace
