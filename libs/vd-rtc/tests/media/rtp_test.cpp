#include "vd_rtc/media/rtcp.hpp"
#include "vd_rtc/media/rtp_packet.hpp"
#include "vd_rtc/media/sequence.hpp"

#include <gtest/gtest.h>

#include <string>

using namespace vd_rtc::media;

namespace {

std::vector<std::uint8_t> hex(std::string_view text) {
    std::vector<std::uint8_t> out;
    std::string digits;
    for (char c : text)
        if (c != ' ') digits.push_back(c);
    for (std::size_t i = 0; i + 1 < digits.size(); i += 2) out.push_back(static_cast<std::uint8_t>(std::stoi(digits.substr(i, 2), nullptr, 16)));
    return out;
}

std::string str(Bytes b) { return {b.begin(), b.end()}; }

}  // namespace

TEST(RtpPacket, ReadsHeaderFieldsCsrcsExtensionsAndPadding) {
    // V=2 P=1 X=1 CC=1, M=1 PT=102, seq 0xABCD, ts 0x01020304, ssrc 0x11223344, one CSRC,
    // a one-byte extension block with mid "1" (id 4) and id 2 (3 bytes), payload "hi", 2 bytes padding.
    const auto bytes = hex("b1e6abcd 01020304 11223344 55667788 bede0002 40 31 22 616263 0000 6869 0002");
    auto p = read_rtp(bytes);
    ASSERT_TRUE(p);
    EXPECT_TRUE(p->marker);
    EXPECT_EQ(p->payload_type, 102);
    EXPECT_EQ(p->sequence, 0xABCD);
    EXPECT_EQ(p->timestamp, 0x01020304u);
    EXPECT_EQ(p->ssrc, 0x11223344u);
    EXPECT_EQ(str(p->payload), "hi");
    EXPECT_EQ(str(*find_extension(*p, 4)), "1");
    EXPECT_EQ(str(*find_extension(*p, 2)), "abc");
    EXPECT_FALSE(find_extension(*p, 3));

    // The two-byte form (0x1000): id 7, length 2.
    const auto two = hex("9066 0001 00000001 00000002 1000 0001 0702 6869 ff");
    auto q = read_rtp(two);
    ASSERT_TRUE(q);
    EXPECT_EQ(str(*find_extension(*q, 7)), "hi");
    EXPECT_EQ(q->payload.size(), 1u);
}

TEST(RtpPacket, RefusesTruncatedOrInconsistentPackets) {
    for (const char* bad : {
             "8066 0001 00000001",                      // shorter than the fixed header
             "4066 0001 00000001 00000002 00",          // version 1
             "8266 0001 00000001 00000002 00000003",    // two CSRCs announced, one present
             "9066 0001 00000001 00000002 bede0002 10", // extension longer than the packet
             "a066 0001 00000001 00000002 6869 05",     // padding longer than the payload
             "a066 0001 00000001 00000002 6869 00",     // zero padding count
         }) {
        EXPECT_FALSE(read_rtp(hex(bad))) << bad;
    }
}

TEST(RtpPacket, WritesWhatItReads) {
    RtpPacket h;
    h.marker = true;
    h.payload_type = 100;
    h.sequence = 65535;
    h.timestamp = 0xFFFFFFFF;
    h.ssrc = 42;
    const std::vector<RtpExtension> ext{{4, {'0'}}, {9, {1, 2, 3, 4, 5}}};
    const std::vector<std::uint8_t> payload{0x65, 0x88, 0x80};
    auto bytes = write_rtp(h, ext, payload);
    auto p = read_rtp(bytes);
    ASSERT_TRUE(p);
    EXPECT_EQ(p->sequence, 65535);
    EXPECT_EQ(p->timestamp, 0xFFFFFFFFu);
    EXPECT_EQ(str(*find_extension(*p, 4)), "0");
    EXPECT_EQ(find_extension(*p, 9)->size(), 5u);
    EXPECT_EQ(std::vector<std::uint8_t>(p->payload.begin(), p->payload.end()), payload);
}

TEST(RtpPacket, TellsRtcpFromRtpOnOneSocket) {
    EXPECT_TRUE(is_rtcp(hex("80c8 0006")));   // SR
    EXPECT_TRUE(is_rtcp(hex("81cd 0002")));   // NACK
    EXPECT_FALSE(is_rtcp(hex("80e6 0001")));  // RTP with the marker and PT 102
    EXPECT_FALSE(is_rtcp(hex("8060 0001")));  // RTP PT 96
}

TEST(SequenceUnwrapper, OrdersAcrossTheWrap) {
    struct Case {
        std::vector<std::uint16_t> in;
        std::vector<std::int64_t> relative;  // to the first
    };
    for (const auto& c : {
             Case{{65534, 65535, 0, 1}, {0, 1, 2, 3}},
             Case{{0, 65535, 1}, {0, -1, 1}},  // a late packet from before the first
             Case{{100, 30000, 60000, 100}, {0, 29900, 59900, 65536}},
             Case{{5, 3, 65535, 7}, {0, -2, -6, 2}},
         }) {
        SequenceUnwrapper u;
        const std::int64_t base = u.unwrap(c.in[0]);
        for (std::size_t i = 1; i < c.in.size(); ++i) EXPECT_EQ(u.unwrap(c.in[i]) - base, c.relative[i]) << i;
    }
}

TEST(Rtcp, WritesAndReadsEveryKindThisSideUses) {
    const std::vector<RtcpPacket> packets{
        SenderReport{1, 0x0102030405060708, 90000, 10, 12000, {ReportBlock{2, 25, -3, 0x1FFFF, 40, 7, 8}}},
        ReceiverReport{3, {ReportBlock{4, 255, 0x7FFFFF, 65540, 1, 2, 3}, ReportBlock{5, 0, 0, 1, 0, 0, 0}}},
        Sdes{{SdesChunk{3, "viewer"}, SdesChunk{9, "abc"}}},
        Bye{{4, 5}},
        Nack{3, 4, {100, 101, 116, 117, 200}},
        Pli{3, 4},
    };
    const auto bytes = write_rtcp(packets);
    ASSERT_EQ(bytes.size() % 4, 0u);
    auto back = read_rtcp(bytes);
    ASSERT_TRUE(back);
    EXPECT_EQ(*back, packets);
}

TEST(Rtcp, NackOfAWrappingRangeKeepsEveryNumber) {
    const std::vector<RtcpPacket> packets{Nack{1, 2, {65533, 65534, 65535, 0, 1, 40}}};
    auto back = read_rtcp(write_rtcp(packets));
    ASSERT_TRUE(back);
    EXPECT_EQ(std::get<Nack>((*back)[0]).sequences, (std::vector<std::uint16_t>{65533, 65534, 65535, 0, 1, 40}));
}

TEST(Rtcp, ReadsPastFeedbackItDoesNotAnswer) {
    // REMB (PSFB FMT 15) and transport-wide feedback (RTPFB FMT 15) after an RR.
    const auto bytes = hex("80c9 0001 00000001  8fce 0004 00000001 00000000 52454d42 01000001  8fcd 0002 00000001 00000002");
    auto back = read_rtcp(bytes);
    ASSERT_TRUE(back);
    ASSERT_EQ(back->size(), 3u);
    EXPECT_EQ(std::get<OtherRtcp>((*back)[1]), (OtherRtcp{206, 15}));
    EXPECT_EQ(std::get<OtherRtcp>((*back)[2]), (OtherRtcp{205, 15}));
}

TEST(Rtcp, RefusesMalformedCompounds) {
    for (const char* bad : {
             "80c9",                                     // shorter than a header
             "80c9 0002 00000001",                       // length past the end
             "81c9 0001 00000001",                       // a report block announced, none present
             "40c9 0001 00000001",                       // version 1
             "80c9 0001 00000001 80c9",                  // a truncated second packet
             "81ca 0002 00000001 0105 6162",             // SDES item longer than the chunk
             "81ce 0001 00000001",                       // PLI without its media SSRC
             "a0c9 0001 00000001",                       // padding that cuts into the SSRC
         }) {
        EXPECT_FALSE(read_rtcp(hex(bad))) << bad;
    }
}
