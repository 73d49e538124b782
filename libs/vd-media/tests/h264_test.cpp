/*
 * Checks the splitter, the bit reader, the SPS parser and the timing text against tables of inputs
 * and expected results. Most SPS cases start from hd(), change a few fields, have the writer turn
 * them into a NAL unit and compare what parse() gives with an expected SpsInfo. Because SPS fields
 * follow each other without markers, a correct size also proves that the fields before it were
 * consumed to the exact bit. Several tests lean on this and check a skipped field only through the
 * size read after it.
 */
#include "vd_media/h264.hpp"
#include "vd_media/stats.hpp"

#include <gtest/gtest.h>

#include "sps_writer.hpp"

namespace {

using vd_media::h264::SpsInfo;
using vd_media_test::Sps;
using vd_media_test::Vui;
using Bytes = std::vector<std::uint8_t>;

}  // namespace

namespace vd_media::h264 {
// Has to be in the namespace of SpsInfo, where GoogleTest finds it by argument-dependent lookup.
// The int conversions make the 8-bit fields print as numbers instead of characters.
void PrintTo(const SpsInfo& s, std::ostream* os) {
    *os << s.width << "x" << s.height << " profile " << int{s.profile_idc} << " matrix " << int{s.matrix_coefficients}
        << (s.full_range ? " full" : " limited") << " chroma " << s.chroma_format_idc << " " << s.bit_depth_luma << "/"
        << s.bit_depth_chroma << "-bit";
}
}  // namespace vd_media::h264

namespace {

// Copies each span into a vector, because spans have no equality operator for EXPECT_EQ to use.
std::vector<Bytes> units(const Bytes& au) {
    std::vector<Bytes> out;
    for (auto nal : vd_media::h264::split_nals(au)) out.emplace_back(nal.begin(), nal.end());
    return out;
}

struct SplitCase {
    const char* name;
    Bytes au;
    std::vector<Bytes> nals;
};

// Pins down which bytes belong to a unit at its edges, above all who owns the zeros next to a
// start code.
TEST(H264Split, StartCodesAndEdges) {
    const std::vector<SplitCase> cases{
        {"three units, the four-byte start code leaves no zero behind",
         {0, 0, 1, 0x67, 0xAA, 0, 0, 0, 1, 0x68, 0xBB, 0, 0, 1, 0x65, 0xCC},
         {{0x67, 0xAA}, {0x68, 0xBB}, {0x65, 0xCC}}},
        {"bytes before the first start code are dropped", {0x12, 0x34, 0, 0, 1, 0x65, 1}, {{0x65, 1}}},
        {"no start code at all", {0x65, 0x88, 0x00, 0x00, 0x02}, {}},
        {"an empty unit between two start codes is skipped", {0, 0, 1, 0, 0, 1, 0x65, 0x11}, {{0x65, 0x11}}},
        {"a lone zero between two start codes is skipped", {0, 0, 1, 0, 0, 0, 1, 0x41, 0x9A}, {{0x41, 0x9A}}},
        {"only one zero is taken from the unit before a start code",
         {0, 0, 1, 0x67, 0xAA, 0, 0, 0, 0, 1, 0x68},
         {{0x67, 0xAA, 0}, {0x68}}},
        {"the last unit keeps its trailing zeros", {0, 0, 1, 0x65, 0x80, 0, 0}, {{0x65, 0x80, 0, 0}}},
        {"a start code at the very end opens no unit", {0, 0, 1, 0x09, 0xF0, 0, 0, 1}, {{0x09, 0xF0}}},
        {"shorter than a start code", {0, 0}, {}},
        {"empty input", {}, {}},
    };
    for (const auto& c : cases) EXPECT_EQ(units(c.au), c.nals) << c.name;
}

// The type is the low five bits of the header: 0x65 and 0x25 both give 5, while 0x41 gives 1.
TEST(H264Split, KeyframeTest) {
    const std::vector<std::pair<Bytes, bool>> cases{
        {{0, 0, 0, 1, 0x67, 0x42, 0, 0, 1, 0x68, 0xCE, 0, 0, 1, 0x65, 0x88}, true},
        {{0, 0, 1, 0x41, 0x9A, 0, 0, 1, 0x01, 0x22}, false},
        {{0, 0, 1, 0x25, 0xB8}, true},   // type 5 with another nal_ref_idc
        {{0x65, 0x88, 0x84}, false},     // IDR bytes without a start code
        {{0, 0, 1, 0x06, 0x05, 0x65}, false},  // 0x65 inside an SEI is no NAL header
    };
    for (const auto& [au, keyframe] : cases) EXPECT_EQ(vd_media::h264::is_keyframe(au), keyframe);
}

// A 03 goes only after at least two zeros, and the count behind that decision starts over once a
// byte is dropped.
TEST(H264Sps, Unescape) {
    const std::vector<std::pair<Bytes, Bytes>> cases{
        {{0, 0, 3, 1}, {0, 0, 1}},
        {{0, 3, 1}, {0, 3, 1}},  // one zero is not enough
        {{0, 0, 0, 3, 0}, {0, 0, 0, 0}},
        {{0, 0, 3, 0, 0, 3, 2}, {0, 0, 0, 0, 2}},
        {{0, 0, 3, 3}, {0, 0, 3}},  // the count starts again after a dropped byte
    };
    for (const auto& [in, out] : cases) EXPECT_EQ(vd_media::h264::unescape(in), out);
}

TEST(H264Sps, ExpGolombReads) {
    using vd_media::h264::BitReader;
    // 1 | 010 | 011 | 00100 | 0000 1000 | ...
    BitReader r{Bytes{0b1010'0110, 0b0100'0000, 0b0000'0000}};
    // The codes are read in sequence from one reader, so each expectation also depends on the one
    // before it having stopped at the right bit.
    EXPECT_EQ(r.read_ue(), 0u);
    EXPECT_EQ(r.read_ue(), 1u);
    EXPECT_EQ(r.read_se(), -1);  // ue 2
    EXPECT_EQ(r.read_ue(), 3u);
    // Twelve zero bits are left and no one bit ends them, so this fails at the end of the data,
    // not at the limit on zeros.
    EXPECT_EQ(r.read_ue(), std::nullopt);  // runs out

    // 31 zeros, a one and 31 ones: the largest code, 2^32 - 2.
    vd_media_test::BitWriter w;
    w.zeros(31);
    w.bit(true);
    w.bits(0x7FFFFFFF, 31);
    BitReader big{w.bytes()};
    // The prefix gives 2^31 - 1 and the suffix the same again, which together is 2^32 - 2.
    EXPECT_EQ(big.read_ue(), 0xFFFFFFFEu);

    vd_media_test::BitWriter z;
    // One bits follow the 32 zeros, so the refusal comes from the length of the run and not from
    // missing data.
    z.zeros(32);
    z.bits(0xFF, 8);
    BitReader too_long{z.bytes()};
    EXPECT_EQ(too_long.read_ue(), std::nullopt);

    BitReader edge{Bytes{0xF0}};
    // The two refused widths must not move the position, or the eight-bit read after them could
    // not return the whole byte.
    EXPECT_EQ(edge.read_bits(33), std::nullopt);
    EXPECT_EQ(edge.read_bits(0), std::nullopt);
    EXPECT_EQ(edge.read_bits(8), 0xF0u);
    EXPECT_EQ(edge.read_bit(), std::nullopt);
}

// The base for most cases: 120 * 16 = 1920 wide and 68 * 16 = 1088 high, with 4 crop units of two
// rows taking off 8 to leave 1080.
Sps hd() {
    Sps s;
    s.width_mbs_minus1 = 119;
    s.height_units_minus1 = 67;
    s.crop = {{0, 0, 0, 4}};
    return s;
}

// Drops the reason for a refusal; the test that cares about it calls parse_sps directly.
std::optional<SpsInfo> parse(const Bytes& nal) {
    auto parsed = vd_media::h264::parse_sps(nal);
    if (!parsed) return std::nullopt;
    return *parsed;
}

// Format and bit depths are left at the defaults of SpsInfo, 4:2:0 and 8 bits; in_format changes
// them.
SpsInfo info(std::uint32_t w, std::uint32_t h, std::uint8_t profile = 66, std::uint8_t matrix = 2, bool full = false) {
    return SpsInfo{w, h, profile, matrix, full};
}

SpsInfo in_format(SpsInfo s, std::uint32_t chroma_format, std::uint32_t bit_depth = 8) {
    s.chroma_format_idc = chroma_format;
    s.bit_depth_luma = s.bit_depth_chroma = bit_depth;
    return s;
}

TEST(H264Sps, SizesAndCropping) {
    auto high = [](Sps s) {
        s.profile = 100;
        return s;
    };
    // Takes the Sps by value, so a case can alter its copy without touching the others.
    auto with = [](Sps s, auto&& change) {
        change(s);
        return s;
    };
    struct Case {
        const char* name;
        Sps sps;
        std::optional<SpsInfo> want;
    };
    // A plain Sps{} is a single macroblock, 16x16. Cropping 4 + 4 units of two pixels removes
    // exactly its width, while 5 + 4 would remove 18 and is refused.
    const std::vector<Case> cases{
        {"1920x1080 as 120x68 macroblocks cropped by 4 at the bottom", hd(), info(1920, 1080)},
        {"no cropping", with(hd(), [](Sps& s) { s.crop.reset(); }), info(1920, 1088)},
        {"interlaced: map units of two macroblock rows, crop rows of four",
         with(Sps{}, [](Sps& s) {
             // 20 * 16 = 320 wide; 8 units of 32 lines make 256, and 4 crop units of four lines
             // leave 240.
             s.width_mbs_minus1 = 19;
             s.height_units_minus1 = 7;
             s.frame_mbs_only = false;
             s.crop = {{0, 0, 0, 4}};
         }),
         info(320, 240)},
        {"left and right crop in 4:2:0", with(hd(), [](Sps& s) { s.crop = {{3, 5, 1, 0}}; }), info(1904, 1086)},
        {"4:2:2 crops rows one by one", with(high(hd()), [](Sps& s) {
             // Columns still go in pairs, 1920 - 2 = 1918, but rows singly, 1088 - 3 = 1085.
             s.profile = 122;
             s.chroma_format = 2;
             s.crop = {{1, 0, 3, 0}};
         }),
         in_format(info(1918, 1085, 122), 2)},
        {"4:4:4 crops pixels one by one", with(high(hd()), [](Sps& s) {
             // All units are one pixel: 1920 - 1 - 2 = 1917 and 1088 - 3 - 4 = 1081.
             s.profile = 244;
             s.chroma_format = 3;
             s.crop = {{1, 2, 3, 4}};
         }),
         in_format(info(1917, 1081, 244), 3)},
        {"separate colour planes crop like monochrome", with(high(hd()), [](Sps& s) {
             // Same format number as the case above, but cropped through the monochrome branch;
             // the result must still report format 3.
             s.profile = 244;
             s.chroma_format = 3;
             s.separate_planes = true;
             s.crop = {{1, 0, 0, 1}};
         }),
         in_format(info(1919, 1087, 244), 3)},
        {"a crop as large as the picture leaves nothing",
         with(Sps{}, [](Sps& s) { s.crop = {{4, 4, 0, 0}}; }), info(0, 16)},
        {"a crop beyond the picture fails", with(Sps{}, [](Sps& s) { s.crop = {{5, 4, 0, 0}}; }), std::nullopt},
        {"a crop offset near 2^32 fails instead of wrapping",
         with(hd(), [](Sps& s) { s.crop = {{0xFFFFFFFE, 0, 0, 0}}; }), std::nullopt},
        {"a width of 2^32 - 1 macroblocks fails instead of wrapping to 0",
         with(hd(), [](Sps& s) {
             // In 32 bits, adding 1 and multiplying by 16 would lose the high bits and could let
             // this width pass as a small one.
             s.width_mbs_minus1 = 0xFFFFFFFE;
             s.crop.reset();
         }),
         std::nullopt},
        {"wider than 8192 fails", with(hd(), [](Sps& s) { s.width_mbs_minus1 = 512; }), std::nullopt},
        {"8192x4320 is accepted", with(Sps{}, [](Sps& s) {
             // 512 * 16 by 270 * 16 is exactly the largest side and the largest area, so both
             // comparisons must let equality through.
             s.width_mbs_minus1 = 511;
             s.height_units_minus1 = 269;
         }),
         info(8192, 4320)},
        {"a portrait 4320x7680 is accepted", with(Sps{}, [](Sps& s) {
             // Higher than 4320 but within both limits: the area is bounded, not the height on its
             // own.
             s.width_mbs_minus1 = 269;
             s.height_units_minus1 = 479;
         }),
         info(4320, 7680)},
        {"8192x8192 is more than any host sends", with(Sps{}, [](Sps& s) {
             // Each side is just within its limit, so only the area check can refuse this one.
             s.width_mbs_minus1 = 511;
             s.height_units_minus1 = 511;
         }),
         std::nullopt},
        {"picture order type 1 with its cycle", with(hd(), [](Sps& s) {
             // Four signed offsets of different code lengths must all be skipped for the size to
             // come out right.
             s.poc_type = 1;
             s.poc_cycle = {1, -2, 3, 100000};
         }),
         info(1920, 1080)},
        {"picture order type 2 reads nothing more", with(hd(), [](Sps& s) { s.poc_type = 2; }), info(1920, 1080)},
        {"High profile with a bit depth and no scaling matrix",
         with(high(hd()), [](Sps& s) { s.bit_depth_minus8 = 2; }), in_format(info(1920, 1080, 100), 1, 10)},
    };
    for (const auto& c : cases) EXPECT_EQ(parse(c.sps.nal()), c.want) << c.name;
}

// A refusal says whether the size was over the limit, and which size, so that
// the viewer can name it; anything else that does not parse is malformed.
TEST(H264Sps, RefusalsNameAPictureOverTheSizeLimit) {
    using vd_media::h264::SpsRefused;
    using R = SpsRefused::Reason;
    // Builds a unit from raw macroblock counts, each one less than the number meant: 512 stands
    // for 513 * 16 = 8208 pixels.
    auto sized = [](std::uint64_t w_mbs, std::uint64_t h_units, std::optional<std::array<std::uint64_t, 4>> crop = {}) {
        Sps s;
        s.width_mbs_minus1 = w_mbs;
        s.height_units_minus1 = h_units;
        s.crop = crop;
        return s.nal();
    };
    // Whole, this would be refused as too large. With its last two bytes gone it must be
    // malformed, since the size is judged only after everything has parsed.
    auto truncated = sized(1023, 1023);
    truncated.resize(truncated.size() - 2);
    const std::vector<std::pair<Bytes, SpsRefused>> cases{
        {sized(512, 67, {{0, 0, 0, 4}}), {R::TooLarge, 8208, 1080}},
        {sized(511, 511), {R::TooLarge, 8192, 8192}},
        {sized(1023, 1023, {{0, 0, 0, 8}}), {R::TooLarge, 16384, 16368}},
        {truncated, {R::Malformed, 0, 0}},
        {sized(0xFFFFFFFE, 0), {R::Malformed, 0, 0}},  // 2^36 wide overflows 32 bits
    };
    for (const auto& [nal, refusal] : cases) {
        auto parsed = vd_media::h264::parse_sps(nal);
        // Stops here if the parse succeeded, because error() on an expected that holds a value is
        // undefined.
        ASSERT_FALSE(parsed.has_value());
        EXPECT_EQ(parsed.error(), refusal) << refusal.width << "x" << refusal.height;
    }
}

// The walked values are not visible from outside, so the size after the lists shows whether the
// right number of codes was taken.
TEST(H264Sps, ScalingListsAreWalked) {
    Sps s = hd();
    s.profile = 100;
    // List 0: sixteen deltas; list 1: a delta that makes next 0 at once (use
    // the default list); list 6: 64 entries with wild deltas that wrap below
    // zero; the others absent.
    std::vector<std::vector<std::int64_t>> lists(8);
    // Runs from 8 up to 24 without meeting 0, so all sixteen codes are read.
    lists[0] = std::vector<std::int64_t>(16, 1);
    lists[1] = {-8};
    lists[6] = {};
    // The values alternate between negative and positive: 8 - 300 + 256 = -36, then -36 + 301 +
    // 256 = 521, which leaves 9. None is 0, so the list does not end early.
    for (int i = 0; i < 64; ++i) lists[6].push_back(i % 2 ? 301 : -300);
    lists[7] = {5, -13};  // 8+5 = 13, then 13-13 = 0 ends the list after two codes
    s.scaling_lists = lists;
    EXPECT_EQ(parse(s.nal()), info(1920, 1080, 100));

    // 4:4:4 has twelve lists.
    Sps t = hd();
    t.profile = 244;
    t.chroma_format = 3;
    t.crop.reset();
    std::vector<std::vector<std::int64_t>> twelve(12);
    // Only the last of the twelve is present. A reader that stopped after eight would take the
    // remaining flags and this code for the fields that follow.
    twelve[11] = {-8};
    t.scaling_lists = twelve;
    EXPECT_EQ(parse(t.nal()), in_format(info(1920, 1088, 244), 3));
}

// Each case puts different optional fields before the matrix, so a wrong skip shows up as a wrong
// matrix or range.
TEST(H264Sps, ColourDescription) {
    auto with_vui = [](Vui v) {
        Sps s = hd();
        s.vui = v;
        return s;
    };
    struct Case {
        const char* name;
        Sps sps;
        std::optional<SpsInfo> want;
    };
    const std::vector<Case> cases{
        {"no VUI", hd(), info(1920, 1080)},
        {"VUI without a video signal type", with_vui(Vui{}), info(1920, 1080)},
        {"signal type without a colour description keeps matrix 2",
         with_vui(Vui{.signal_type = true, .full_range = true}), info(1920, 1080, 66, 2, true)},
        {"BT.601 full range", with_vui(Vui{.signal_type = true, .full_range = true, .matrix = 6}),
         info(1920, 1080, 66, 6, true)},
        {"BT.709 after an extended SAR and overscan",
         with_vui(Vui{.aspect_idc = 255, .overscan = true, .signal_type = true, .matrix = 1}),
         info(1920, 1080, 66, 1, false)},
        {"BT.470BG after a plain aspect ratio", with_vui(Vui{.aspect_idc = 1, .signal_type = true, .matrix = 5}),
         info(1920, 1080, 66, 5, false)},
    };
    for (const auto& c : cases) EXPECT_EQ(parse(c.sps.nal()), c.want) << c.name;
}

TEST(H264Sps, TruncationAndEscapes) {
    // The payload ends exactly before the VUI flag: complete, with defaults.
    Sps aligned = hd();
    aligned.stop_before_vui_flag = true;
    // Exp-Golomb codes have odd lengths: the picture order type (2 has no
    // field after it) flips the parity, the frame number field then aligns.
    for (aligned.poc_type = 0; aligned.rbsp().size_bits() % 8 != 0;) {
        // Code lengths go 1, 3, 5 and so on, so raising this field moves the end by two bits at a
        // time. An odd distance to the byte boundary needs the other picture order type.
        if (++aligned.log2_max_frame_num_minus4 > 64) {
            aligned.log2_max_frame_num_minus4 = 0;
            aligned.poc_type = 2;
        }
    }
    // At a byte boundary no padding bit can be mistaken for the flag; the read finds nothing and
    // the defaults stand.
    EXPECT_EQ(parse(aligned.nal()), info(1920, 1080));

    // Cut inside the VUI (after the colour description flag): the parse fails.
    Sps vui = hd();
    vui.vui = Vui{.signal_type = true, .matrix = 1};
    auto cut = vui.nal(false);
    auto full = vui.nal();
    // The complete unit has to parse, so that the refusal below can only come from the bytes cut
    // off.
    ASSERT_TRUE(parse(full));
    cut.resize(cut.size() - 2);
    EXPECT_EQ(parse(cut), std::nullopt);

    // Cut before the size fields.
    auto before_size = hd().nal();
    // Leaves the header, three fixed bytes and 16 bits; the width and height codes alone take 13
    // bits each.
    before_size.resize(6);
    EXPECT_EQ(parse(before_size), std::nullopt);

    EXPECT_EQ(parse(Bytes{0x67, 66, 0, 40}), std::nullopt);        // a 3-byte payload
    // 0x80 is the code for id 0 followed by seven zeros that no one bit ends.
    EXPECT_EQ(parse(Bytes{0x67, 66, 0, 40, 0x80}), std::nullopt);  // an id and nothing after it
    EXPECT_EQ(parse(Bytes{}), std::nullopt);
    Bytes pps = hd().nal();
    // Only the header changes, to type 8, so nothing but the type check can refuse it.
    pps[0] = 0x68;
    EXPECT_EQ(parse(pps), std::nullopt);

    // 32 leading zeros where seq_parameter_set_id starts.
    Bytes zeros{0x67, 66, 0, 40, 0, 0, 0, 0, 0x80, 0xFF};
    EXPECT_EQ(parse(zeros), std::nullopt);

    // Skipped fields of 2^k carry long runs of zero bits, so the escaped SPS
    // holds emulation-prevention bytes that must go before reading.
    int needed_escaping = 0;
    for (unsigned k = 16; k <= 31; ++k) {
        Sps escaped = hd();
        // The code for 2^k is k zeros, a one, k - 1 zeros and a one, which gives long runs of zero
        // bits.
        escaped.log2_max_frame_num_minus4 = 1ull << k;
        escaped.ref_frames = 1ull << k;
        auto nal = escaped.nal();
        auto raw = escaped.rbsp();
        raw.trailing();
        // Beyond the header byte, only inserted escape bytes can make the unit longer than the raw
        // payload.
        needed_escaping += nal.size() > raw.bytes().size() + 1;
        EXPECT_EQ(parse(nal), info(1920, 1080)) << k;
    }
    // Guards the test itself: if the inputs no longer needed escaping, the loop would pass without
    // exercising unescape.
    EXPECT_GT(needed_escaping, 4);
}

TEST(TimingStats, Text) {
    EXPECT_EQ(vd_media::stats_text({.count = 2, .sum = 5000, .max = 4000}), "2.5/4.0");
    EXPECT_EQ(vd_media::stats_text({}), "-");
    // 10000 / 3 is 3333.3 microseconds, printed as 3.3, and 7.949 is rounded down to 7.9.
    EXPECT_EQ(vd_media::stats_text({.count = 3, .sum = 10000, .max = 7949}), "3.3/7.9");

    vd_media::TimingStats s;
    s.add(1500);
    // 1500 plus the largest value would wrap to 1499; the sum has to stay at the maximum while the
    // count goes on.
    s.add(UINT64_MAX);
    EXPECT_EQ(s.count, 2u);
    EXPECT_EQ(s.sum, UINT64_MAX);
    EXPECT_EQ(s.max, UINT64_MAX);
}

}  // namespace
