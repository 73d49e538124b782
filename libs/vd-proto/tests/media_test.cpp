/*
 * Checks the 16-byte media header, written and read with its payload behind it. Exact bytes fix
 * the layout, and the refusals show that both the length and the version byte are tested.
 */
#include "vd_proto/media.hpp"

#include <gtest/gtest.h>

using namespace vd_proto;

TEST(MediaHeader, EncodesTheHeaderLittleEndianAndParsesItBack) {
    struct Case {
        MediaPacket packet;
        std::vector<std::uint8_t> bytes;
    };
    // Byte 0 is the version, byte 1 the stream, followed by fields of 2, 4 and 8 bytes, lowest
    // byte first: 480 is 0x01E0 and is written as E0 01.
    for (const auto& c : std::vector<Case>{
             {{1, 480, 0, 0, {0xAA, 0xBB}},
              {0x01, 0x01, 0xE0, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0xAA, 0xBB}},
             {{2, 0xFFFF, 0x04030201, 0x0C0B0A0908070605, {}},
              {0x01, 0x02, 0xFF, 0xFF, 0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08, 0x09, 0x0A, 0x0B, 0x0C}},
             {{0xFF, 1, 0xFFFFFFFF, 0xFFFFFFFFFFFFFFFF, {0x00}},
              {0x01, 0xFF, 0x01, 0x00, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x00}},
         }) {
        EXPECT_EQ(MediaHeader::encode(c.packet), c.bytes);
        EXPECT_EQ(MediaHeader::parse(c.bytes), c.packet);
    }
}

TEST(MediaHeader, ParsesOnlyVersionOneWithAWholeHeader) {
    // Starts with a valid version byte, so only the missing sixteenth byte can refuse it.
    std::vector<std::uint8_t> fifteen(15, 0x01);
    EXPECT_EQ(MediaHeader::parse(fifteen), std::nullopt);
    EXPECT_EQ(MediaHeader::parse(std::span<const std::uint8_t>{}), std::nullopt);
    std::vector<std::uint8_t> sixteen(16, 0x00);
    sixteen[0] = 0x01;
    auto empty = MediaHeader::parse(sixteen);
    ASSERT_TRUE(empty);
    EXPECT_TRUE(empty->payload.empty());
    for (std::uint8_t version : {0x00, 0x02, 0xFF}) {
        // Long enough for a header, which leaves the version as the only reason to refuse.
        std::vector<std::uint8_t> other(40, 0x01);
        other[0] = version;
        EXPECT_EQ(MediaHeader::parse(other), std::nullopt) << int{version};
    }
    // The std::byte overload must read alike: 18 bytes minus the header leave two payload bytes.
    std::vector<std::byte> as_bytes(18, std::byte{0x07});
    as_bytes[0] = std::byte{0x01};
    auto packet = MediaHeader::parse(std::span<const std::byte>(as_bytes));
    ASSERT_TRUE(packet);
    EXPECT_EQ(packet->stream, 7);
    EXPECT_EQ(packet->payload, (std::vector<std::uint8_t>{7, 7}));
}
