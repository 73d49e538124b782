/*
 * Drives FrameReader as a socket loop would: bytes go in, next() is called until it has nothing
 * more, and compact() drops what was used. A table of streams cut into pieces checks which frames
 * come out and whether the stream is found invalid, and a second test checks what stays queued
 * between reads. Frames are compared as hex text; ChannelData comes out without its padding, a
 * STUN message whole.
 */
#include "vd_turn/stream_framing.hpp"

#include "vd_testsupport/hex.hpp"

#include <gtest/gtest.h>

namespace vd_turn::stream_framing {
namespace {

using vd_testsupport::hex;
using vd_testsupport::to_hex;

// Feeds the stream in the given pieces and collects what comes out.
struct Result {
    std::vector<std::string> frames;
    bool invalid = false;
};

// Stops at the first invalid header but keeps the frames cut before it, so a case can expect both:
// "4000 0000 ff00 0000" gives one frame and then invalid.
Result read_all(const std::vector<std::vector<std::uint8_t>>& pieces) {
    FrameReader r;
    Result out;
    for (const auto& piece : pieces) {
        // std::copy does not check the room it writes to; the pieces in these tests are far
        // smaller than the 8192 bytes asked for.
        auto room = r.writable(8192);
        std::copy(piece.begin(), piece.end(), room.begin());
        r.commit(piece.size());
        // One piece may complete several frames or none, so the reader is drained before the next
        // piece goes in.
        for (;;) {
            auto f = r.next();
            if (std::holds_alternative<InvalidHeader>(f)) {
                out.invalid = true;
                return out;
            }
            if (std::holds_alternative<std::monostate>(f)) break;
            auto frame = std::get<std::span<const std::uint8_t>>(f);
            // Copied out as text at once, because the span does not own its bytes and compact()
            // follows.
            out.frames.push_back(to_hex({frame.begin(), frame.end()}));
        }
        r.compact();
    }
    return out;
}

// The length field of 8 counts the attribute's 4-byte header, 3 value bytes and 1 padding byte;
// with the 20-byte header the message is 28 bytes.
const char* const stun_msg = "0113 0008 2112a442 0102030405060708090a0b0c 0014 0003 616263 00";

TEST(StreamFraming, CutsTheStreamIntoFrames) {
    auto whole = hex(stun_msg);
    // Byte 13 lies past the length field but inside the 20-byte header, so the reader knows the
    // size of the message and must still wait.
    auto first_half = std::vector<std::uint8_t>(whole.begin(), whole.begin() + 13);
    auto second_half = std::vector<std::uint8_t>(whole.begin() + 13, whole.end());
    auto stun_hex = to_hex(whole);
    struct Case {
        const char* name;
        std::vector<std::vector<std::uint8_t>> pieces;
        std::vector<std::string> frames;
        bool invalid;
    } cases[] = {
        {"ChannelData of 5 bytes leaves its 3 padding bytes behind",
         {hex("4000 0005 0102030405 000000")}, {"400000050102030405"}, false},
        {"padding still to come holds the frame back",
         {hex("4000 0005 0102030405 00"), hex("0000")}, {"400000050102030405"}, false},
        {"a STUN message split across two reads comes out once, whole", {first_half, second_half}, {stun_hex}, false},
        {"frames back to back in one read",
         {[&] {
              // 8 bytes of padded ChannelData, the 28-byte STUN message and a bare 4-byte header:
              // 40 bytes in one read, three frames out.
              auto b = hex("4001 0001 ff 000000");
              b.insert(b.end(), whole.begin(), whole.end());
              for (auto x : hex("4002 0000")) b.push_back(x);
              return b;
          }()},
         {"40010001ff", stun_hex, "40020000"},
         false},
        {"a byte at a time", [&] {
             std::vector<std::vector<std::uint8_t>> p;
             // 28 pieces of one byte; only the last may yield the frame.
             for (auto b : whole) p.push_back({b});
             return p;
         }(), {stun_hex}, false},
        {"fewer than 4 bytes wait", {hex("4000 00")}, {}, false},
        {"first byte 0x80", {hex("8000 0000")}, {}, true},
        {"first byte 0xff after a good frame", {hex("4000 0000 ff00 0000")}, {"40000000"}, true},
        {"STUN length not a multiple of 4", {hex("0001 0006 2112a442")}, {}, true},
    };
    for (const auto& c : cases) {
        auto r = read_all(c.pieces);
        EXPECT_EQ(r.frames, c.frames) << c.name;
        EXPECT_EQ(r.invalid, c.invalid) << c.name;
    }
}

TEST(StreamFraming, KeepsOnlyThePartialFrameAfterCompacting) {
    FrameReader r;
    r.append(hex("4000 0001 aa 000000 4000 0002 bb"));
    EXPECT_TRUE(std::holds_alternative<std::span<const std::uint8_t>>(r.next()));
    EXPECT_TRUE(std::holds_alternative<std::monostate>(r.next()));
    r.compact();
    // The first frame took 8 bytes with its padding; the second's 4-byte header and its single
    // data byte remain.
    EXPECT_EQ(r.queued(), 5u);
    // One byte completes the data and two zeros the padding, so the frame comes out as 6 bytes,
    // joined across the two appends.
    r.append(hex("cc 0000"));
    auto f = r.next();
    ASSERT_TRUE(std::holds_alternative<std::span<const std::uint8_t>>(f));
    auto frame = std::get<std::span<const std::uint8_t>>(f);
    EXPECT_EQ(to_hex({frame.begin(), frame.end()}), "40000002bbcc");
}

}  // namespace
}  // namespace vd_turn::stream_framing
