// Streams encoded by libx264 at test time, each SPS read by our parser and by
// ffmpeg (its trace_headers bitstream filter and ffprobe) as the judge.

#include "vd_media/h264.hpp"

#include <gtest/gtest.h>
#include <vd_testsupport/temp_dir.hpp>

#include <map>
#include <regex>
#include <sstream>

#include "vd_media_test/programs.hpp"

namespace {

namespace h264 = vd_media::h264;
using vd_media_test::run;

// Fields of the first SPS as ffmpeg's trace_headers filter prints them.
std::map<std::string, long long> traced_sps(const std::filesystem::path& file) {
    // The filter writes its trace to ffmpeg's log, which run() returns together with standard
    // output. Copying the stream leaves the SPS as the encoder wrote it.
    auto r = run({"ffmpeg", "-hide_banner", "-nostdin", "-i", file.string(), "-c", "copy", "-bsf:v",
                  "trace_headers", "-f", "null", "-"});
    // An ASSERT cannot be used in a function that returns a value, so a failed run is recorded
    // here and the caller gets whatever fields were found, possibly none.
    EXPECT_EQ(r.exit_code, 0) << r.output;
    std::map<std::string, long long> fields;
    // Matches the bit position, name, bits and value of a trace line: "] 8 profile_idc 01100100 =
    // 100" yields profile_idc and 100. Names with a subscript in brackets do not match, so array
    // elements are left out.
    static const std::regex line{R"(\]\s+\d+\s+([A-Za-z0-9_]+)\s+[01]+ = (-?\d+))"};
    std::istringstream in{r.output};
    std::string text;
    bool in_sps = false;
    while (std::getline(in, text)) {
        if (text.find("Sequence Parameter Set") != std::string::npos) {
            // A second SPS heading ends the scan, as does a PPS heading below, so fields of later
            // headers cannot mix with those of the first SPS.
            if (in_sps) break;
            in_sps = true;
            continue;
        }
        if (in_sps && text.find("Picture Parameter Set") != std::string::npos) break;
        std::smatch m;
        // emplace keeps the first value when a name occurs again.
        if (in_sps && std::regex_search(text, m, line)) fields.emplace(m[1], std::stoll(m[2]));
    }
    return fields;
}

// Reads output of the form "330,186", taking the comma as a character between the two numbers.
// Without output both sizes stay 0 and the caller's comparison fails.
std::pair<std::uint32_t, std::uint32_t> probed_size(const std::filesystem::path& file) {
    auto r = run({"ffprobe", "-v", "error", "-select_streams", "v:0", "-show_entries", "stream=width,height", "-of",
                  "csv=p=0", file.string()});
    EXPECT_EQ(r.exit_code, 0) << r.output;
    std::uint32_t w = 0, h = 0;
    char comma = 0;
    std::istringstream{r.output} >> w >> comma >> h;
    return {w, h};
}

struct Stream {
    const char* name;
    const char* size;
    std::vector<std::string> options;
};

TEST(H264SpsStreams, AgreesWithFfmpeg) {
    // Sizes that are not multiples of 16 make the encoder write cropping: 330x186 is coded as 21
    // by 12 macroblocks, 336x192, with 6 pixels cut from each dimension. With 4:2:0 chroma,
    // cropping moves in steps of 2 pixels, so the odd sizes need 4:4:4, or 4:2:2 for an odd height
    // alone.
    const std::vector<Stream> streams{
        {"baseline", "176x144", {"-profile:v", "baseline"}},
        {"main with cropping on both edges", "330x186", {"-profile:v", "main"}},
        {"high 1080p BT.709", "1920x1080",
         {"-profile:v", "high", "-colorspace", "bt709", "-color_primaries", "bt709", "-color_trc", "bt709"}},
        {"high full-range SMPTE 170M", "330x186",
         {"-profile:v", "high", "-colorspace", "smpte170m", "-color_primaries", "smpte170m", "-color_trc",
          "smpte170m", "-color_range", "pc"}},
        {"BT.470BG limited range", "640x360", {"-colorspace", "bt470bg", "-color_range", "tv"}},
        {"full range without a colour description", "320x180", {"-color_range", "pc"}},
        {"4:4:4 with odd sizes", "175x143", {"-pix_fmt", "yuv444p"}},
        {"4:2:2 with an odd height", "176x141", {"-pix_fmt", "yuv422p"}},
        {"10-bit", "320x180", {"-pix_fmt", "yuv420p10le"}},
        {"interlaced", "320x240", {"-flags", "+ildct+ilme"}},
        {"extended sample aspect ratio", "320x180", {"-x264-params", "sar=7/5"}},
        {"scaling matrices (x264 puts them in the PPS)", "208x120", {"-x264-params", "cqm=jvt"}},
        {"picture order type 2", "160x96", {"-profile:v", "baseline", "-x264-params", "bframes=0"}},
    };
    vd_testsupport::TempDir dir{"vd-sps"};
    int index = 0;
    for (const auto& s : streams) {
        SCOPED_TRACE(s.name);
        // The stream's own options come after the common ones, and encode() places them all before
        // the output name, where ffmpeg applies them to that output.
        std::vector<std::string> options{"-preset", "veryfast", "-s", s.size};
        options.insert(options.end(), s.options.begin(), s.options.end());
        auto file = vd_media_test::encode(dir.path() / (std::to_string(index++) + ".h264"),
                                          "testsrc2=size=352x288:rate=30", 2, options);
        auto bytes = vd_media_test::read_file(file);
        std::optional<h264::SpsInfo> parsed;
        for (auto nal : h264::split_nals(bytes)) {
            if (h264::nal_type(nal) == h264::nal_sps) {
                // The loop ends at the first SPS even if it does not parse, so a later SPS cannot
                // hide the failure; parsed then stays empty and the assertion below stops the
                // test.
                if (auto sps = h264::parse_sps(nal)) parsed = *sps;
                break;
            }
        }
        ASSERT_TRUE(parsed.has_value());

        auto fields = traced_sps(file);
        // Stops on an empty trace. Otherwise fields[...] would insert a 0 for the missing name and
        // the comparisons would report misleading values.
        ASSERT_TRUE(fields.contains("profile_idc"));
        auto [w, h] = probed_size(file);
        EXPECT_EQ(parsed->width, w);
        EXPECT_EQ(parsed->height, h);
        EXPECT_EQ(parsed->profile_idc, fields["profile_idc"]);
        // An SPS without a colour description has no matrix field; H.264 then infers 2,
        // unspecified. A missing range flag likewise means limited range.
        EXPECT_EQ(parsed->matrix_coefficients, fields.contains("matrix_coefficients") ? fields["matrix_coefficients"] : 2);
        EXPECT_EQ(parsed->full_range, fields.contains("video_full_range_flag") && fields["video_full_range_flag"] == 1);
        // Chroma format and bit depths are written only for the high family of profiles. For
        // baseline and main the inferred values are 1 (4:2:0) and 8 bits; a 10-bit stream traces
        // bit_depth_luma_minus8 as 2, giving 10.
        const auto or_default = [&](const char* key, std::uint64_t v) { return fields.contains(key) ? fields[key] : v; };
        EXPECT_EQ(parsed->chroma_format_idc, or_default("chroma_format_idc", 1));
        EXPECT_EQ(parsed->bit_depth_luma, or_default("bit_depth_luma_minus8", 0) + 8);
        EXPECT_EQ(parsed->bit_depth_chroma, or_default("bit_depth_chroma_minus8", 0) + 8);
    }
}

TEST(H264SpsStreams, KeyframesMatchFfprobe) {
    vd_testsupport::TempDir dir{"vd-sps"};
    // With a keyframe interval of 5, the 12 frames have keyframes at 0, 5 and 10, which is the
    // count of 3 checked at the end.
    auto file = vd_media_test::encode(dir.path() / "gop.h264", "testsrc2=size=160x96:rate=30", 12,
                                      {"-preset", "veryfast", "-tune", "zerolatency", "-g", "5"});
    auto units = vd_media_test::access_units(vd_media_test::read_file(file));
    auto r = run({"ffprobe", "-v", "error", "-show_entries", "packet=flags", "-of", "csv=p=0", file.string()});
    ASSERT_EQ(r.exit_code, 0) << r.output;
    std::vector<bool> expected;
    std::istringstream in{r.output};
    // ffprobe prints one line of flags per packet, with K marking a keyframe.
    for (std::string flags; std::getline(in, flags);) expected.push_back(flags.find('K') != std::string::npos);
    std::vector<bool> ours;
    for (const auto& au : units) ours.push_back(h264::is_keyframe(au));
    // Comparing whole vectors also checks that access_units() cut the stream into as many units as
    // ffprobe found packets.
    EXPECT_EQ(ours, expected);
    // The fixed count keeps the test from passing when both lists are empty or hold no keyframe.
    EXPECT_EQ(std::count(ours.begin(), ours.end(), true), 3);
}

}  // namespace
