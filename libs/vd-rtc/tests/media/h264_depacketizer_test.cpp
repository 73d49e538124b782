/*
 * Feeds hand-written RTP payloads to the H.264 depacketizer and compares the outcome with tables
 * of expected bytes. `run` pushes the payloads of one access unit in order and reports both
 * whether it was accepted and the Annex-B output. The first test checks that output, the second
 * only the refusal. The last one calls `begins_access_unit` on single payloads, which needs no
 * depacketizer and no earlier packets.
 */
#include "vd_rtc/media/h264_depacketizer.hpp"

#include <gtest/gtest.h>

#include <string>

using namespace vd_rtc::media;

namespace {

using Buffer = std::vector<std::uint8_t>;

// `annex_b` is left empty when a payload is refused, so partial output never reaches a comparison.
struct Result {
    bool ok;
    Buffer annex_b;
};

// Failure shows in two ways: `push` refuses a payload, or `complete` finds the unit unfinished
// after the last one. A fragmented unit that never got its end fragment needs the second check.
Result run(const std::vector<Buffer>& payloads) {
    Buffer out;
    h264::Depacketizer d(out);
    for (const auto& p : payloads)
        if (!d.push(p)) return {false, {}};
    return {d.complete(), out};
}

}  // namespace

TEST(H264Depacketizer, RebuildsAnnexBFromEachPacketKind) {
    struct Case {
        const char* name;
        std::vector<Buffer> payloads;
        Buffer annex_b;
    };
    // For FU-A, the NAL header is put together from two bytes: 0x7C gives the NRI bits 0x60 and
    // 0x85 gives type 5 under the start bit, which makes 0x65. Likewise 0x5C and 0x81 make 0x41.
    // The end bit is 0x40, as in 0x45. In STAP-A, 0x78 is followed by a two-byte size before each
    // unit.
    const std::vector<Case> cases{
        {"single NAL units", {{0x67, 0x42, 0x00}, {0x68, 0xCE}, {0x65, 0x88, 0x01}},
         {0, 0, 0, 1, 0x67, 0x42, 0x00, 0, 0, 0, 1, 0x68, 0xCE, 0, 0, 0, 1, 0x65, 0x88, 0x01}},
        {"STAP-A of SPS and PPS, then a slice",
         {{0x78, 0x00, 0x02, 0x67, 0x42, 0x00, 0x01, 0x68}, {0x65, 0x88}},
         {0, 0, 0, 1, 0x67, 0x42, 0, 0, 0, 1, 0x68, 0, 0, 0, 1, 0x65, 0x88}},
        {"FU-A in three fragments keeps NRI and type",
         {{0x7C, 0x85, 0x88, 0x01}, {0x7C, 0x05, 0x02}, {0x7C, 0x45, 0x03}},
         {0, 0, 0, 1, 0x65, 0x88, 0x01, 0x02, 0x03}},
        {"STAP-A, FU-A and a single unit in one picture",
         {{0x78, 0x00, 0x01, 0x09, 0x00, 0x01, 0x06}, {0x5C, 0x81, 0x9A}, {0x5C, 0x41, 0x04}, {0x41, 0x40}},
         {0, 0, 0, 1, 0x09, 0, 0, 0, 1, 0x06, 0, 0, 0, 1, 0x41, 0x9A, 0x04, 0, 0, 0, 1, 0x41, 0x40}},
    };
    for (const auto& c : cases) {
        auto r = run(c.payloads);
        EXPECT_TRUE(r.ok) << c.name;
        EXPECT_EQ(r.annex_b, c.annex_b) << c.name;
    }
}

TEST(H264Depacketizer, RefusesWhatCannotBeAWholeUnit) {
    struct Case {
        const char* name;
        std::vector<Buffer> payloads;
    };
    // Each entry breaks one rule. 0xE5, for instance, is the valid IDR header 0x65 with the top
    // bit set, and 0x19 and 0x1D are types 25 and 29.
    const std::vector<Case> cases{
        {"a middle fragment without its start", {{0x7C, 0x05, 0x02}, {0x7C, 0x45, 0x03}}},
        {"a lost end fragment", {{0x7C, 0x85, 0x88}, {0x7C, 0x05, 0x02}}},
        {"a new start inside a fragmented unit", {{0x7C, 0x85, 0x88}, {0x7C, 0x85, 0x88}}},
        {"a fragment of another type", {{0x7C, 0x85, 0x88}, {0x7C, 0x41, 0x02}}},
        {"a single unit inside a fragmented unit", {{0x7C, 0x85, 0x88}, {0x41, 0x9A}}},
        {"STAP-A size past the end", {{0x78, 0x00, 0x05, 0x67, 0x42}}},
        {"STAP-A with a zero size", {{0x78, 0x00, 0x00}}},
        {"STAP-A with half a size field", {{0x78, 0x00, 0x01, 0x67, 0x00}}},
        {"an empty STAP-A", {{0x78}}},
        {"a truncated FU-A", {{0x7C, 0x85}}},
        {"STAP-B (interleaved mode)", {{0x19, 0x00, 0x00, 0x00, 0x01, 0x67}}},
        {"FU-B", {{0x1D, 0x85, 0x00, 0x00, 0x88}}},
        {"the forbidden bit", {{0xE5, 0x88}}},
        {"an empty payload", {{}}},
    };
    for (const auto& c : cases) EXPECT_FALSE(run(c.payloads).ok) << c.name;
}

TEST(H264Depacketizer, FindsWherePicturesBegin) {
    struct Case {
        const char* name;
        Buffer payload;
        bool begins;
    };
    // A slice begins with its first macroblock number in Exp-Golomb code, where a leading 1 bit
    // means 0. So 0x88 (1000...) starts a picture, while 0x40 (010...) is macroblock 1 and 0x22
    // (00100...) is macroblock 3. In an FU-A start fragment that byte comes third, after the
    // indicator and the FU header.
    const std::vector<Case> cases{
        {"SPS", {0x67, 0x42}, true},
        {"PPS", {0x68, 0xCE}, true},
        {"access unit delimiter", {0x09, 0xF0}, true},
        {"SEI", {0x06, 0x05}, true},
        {"IDR slice at macroblock 0", {0x65, 0x88}, true},
        {"IDR slice further in", {0x65, 0x40}, false},
        {"P slice at macroblock 0", {0x41, 0x9A}, true},
        {"P slice further in", {0x41, 0x22}, false},
        {"STAP-A starting with an SPS", {0x78, 0x00, 0x02, 0x67, 0x42}, true},
        {"STAP-A of second slices", {0x78, 0x00, 0x02, 0x41, 0x22}, false},
        {"FU-A start of a first slice", {0x7C, 0x85, 0x88}, true},
        {"FU-A start of a later slice", {0x7C, 0x85, 0x22}, false},
        {"FU-A middle fragment", {0x7C, 0x05, 0x88}, false},
        {"end of sequence", {0x0A}, false},
        {"empty", {}, false},
    };
    for (const auto& c : cases) EXPECT_EQ(h264::begins_access_unit(c.payload), c.begins) << c.name;
}
