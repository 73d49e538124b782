#include "vd_signal/ws/frame.hpp"

#include <gtest/gtest.h>

#include <cstring>

namespace vd_signal::ws {
namespace {

std::string frame(std::uint8_t first, std::string_view payload, bool masked = false) {
    std::string f(1, static_cast<char>(first));
    auto len = payload.size();
    std::uint8_t m = masked ? 0x80 : 0;
    if (len < 126) {
        f += static_cast<char>(m | len);
    } else if (len <= 0xFFFF) {
        f += static_cast<char>(m | 126);
        f += static_cast<char>(len >> 8);
        f += static_cast<char>(len & 0xFF);
    } else {
        f += static_cast<char>(m | 127);
        for (int s = 56; s >= 0; s -= 8) f += static_cast<char>((static_cast<std::uint64_t>(len) >> s) & 0xFF);
    }
    if (masked) f += std::string(4, '\0');
    return f + std::string{payload};
}

std::span<const std::byte> bytes(const std::string& s) { return {reinterpret_cast<const std::byte*>(s.data()), s.size()}; }

struct Outcome {
    std::vector<std::pair<MessageKind, std::string>> messages;
    std::optional<FrameError::Kind> error;
    std::string error_text;
};

Outcome read_all(const std::string& input, std::size_t step) {
    Reader r;
    Outcome o;
    for (std::size_t at = 0; at < input.size(); at += step) {
        r.feed(bytes(input.substr(at, step)));
        for (;;) {
            auto m = r.next();
            if (!m) {
                o.error = m.error().kind;
                o.error_text = m.error().text;
                return o;
            }
            if (!*m) break;
            std::string shown = (*m)->payload;
            if ((*m)->close) shown = std::to_string((*m)->close->code) + " " + (*m)->close->reason;
            o.messages.emplace_back((*m)->kind, shown);
        }
    }
    return o;
}

constexpr std::uint8_t FIN = 0x80;
const std::size_t MiB = 1024 * 1024;

TEST(FrameReader, ReadsServerFramesIntoMessagesWhateverTheReadBoundaries) {
    using MK = MessageKind;
    struct Case {
        const char* what;
        std::string input;
        std::vector<std::pair<MK, std::string>> expected;
    };
    const std::string mid(300, 'm'), big(70000, 'b');
    const Case cases[] = {
        {"text", frame(FIN | 1, "{\"type\":\"bye\"}"), {{MK::Text, "{\"type\":\"bye\"}"}}},
        {"binary", frame(FIN | 2, std::string{"\xff\x00", 2}), {{MK::Binary, std::string{"\xff\x00", 2}}}},
        {"16-bit length", frame(FIN | 1, mid), {{MK::Text, mid}}},
        {"64-bit length", frame(FIN | 2, big), {{MK::Binary, big}}},
        {"empty text", frame(FIN | 1, ""), {{MK::Text, ""}}},
        {"fragments with a ping between",
         frame(1, "ab") + frame(FIN | 9, "p") + frame(0, "cd") + frame(FIN | 0, "ef"),
         {{MK::Ping, "p"}, {MK::Text, "abcdef"}}},
        {"utf-8 split across fragments", frame(1, "\xc3") + frame(FIN, "\xa9"), {{MK::Text, "\xc3\xa9"}}},
        {"pong", frame(FIN | 10, "x"), {{MK::Pong, "x"}}},
        {"close with code and reason", frame(FIN | 8, std::string{"\x03\xe8", 2} + "bye"), {{MK::Close, "1000 bye"}}},
        {"close without code", frame(FIN | 8, ""), {{MK::Close, ""}}},
        {"two messages", frame(FIN | 1, "a") + frame(FIN | 1, "b"), {{MK::Text, "a"}, {MK::Text, "b"}}},
    };
    for (const auto& c : cases) {
        for (std::size_t step : {c.input.size(), std::size_t{1}, std::size_t{7}}) {
            auto o = read_all(c.input, step);
            EXPECT_FALSE(o.error) << c.what << " step " << step << ": " << o.error_text;
            EXPECT_EQ(o.messages, c.expected) << c.what << " step " << step;
        }
    }
}

TEST(FrameReader, RefusesWhatAServerMustNotSend) {
    using EK = FrameError::Kind;
    struct Case {
        const char* what;
        std::string input;
        EK kind;
    };
    const Case cases[] = {
        {"masked frame", frame(FIN | 1, "a", true), EK::Protocol},
        {"reserved bit", frame(FIN | 0x40 | 1, "a"), EK::Protocol},
        {"unknown data opcode", frame(FIN | 3, "a"), EK::Protocol},
        {"unknown control opcode", frame(FIN | 11, "a"), EK::Protocol},
        {"fragmented ping", frame(9, "a"), EK::Protocol},
        {"ping over 125 bytes", frame(FIN | 9, std::string(126, 'p')), EK::Protocol},
        {"continuation first", frame(FIN | 0, "a"), EK::Protocol},
        {"new message inside a fragmented one", frame(1, "a") + frame(FIN | 1, "b"), EK::Protocol},
        {"one-byte close", frame(FIN | 8, "\x03"), EK::Protocol},
        {"close code 1005", frame(FIN | 8, "\x03\xed"), EK::Protocol},
        {"close reason not utf-8", frame(FIN | 8, std::string{"\x03\xe8\xff", 3}), EK::Utf8},
        {"text not utf-8", frame(FIN | 1, "\xc3\x28"), EK::Utf8},
        {"64-bit length with the top bit", std::string{"\x81\x7f\x80\0\0\0\0\0\0\0", 10}, EK::Protocol},
        {"frame over 1 MiB", frame(FIN | 2, std::string(MiB + 1, 'x')), EK::Capacity},
        {"message over 1 MiB in fragments", frame(2, std::string(MiB, 'x')) + frame(FIN, "y"), EK::Capacity},
    };
    for (const auto& c : cases) {
        auto o = read_all(c.input, c.input.size());
        ASSERT_TRUE(o.error) << c.what;
        EXPECT_EQ(*o.error, c.kind) << c.what << ": " << o.error_text;
    }
}

TEST(FrameReader, AcceptsExactlyOneMebibyteAndRefusesTheHeaderOfALargerFrameAtOnce) {
    auto exact = read_all(frame(FIN | 2, std::string(MiB, 'x')), MiB + 10);
    ASSERT_FALSE(exact.error) << exact.error_text;
    ASSERT_EQ(exact.messages.size(), 1u);
    EXPECT_EQ(exact.messages[0].second.size(), MiB);

    auto fragments = read_all(frame(2, std::string(MiB - 1, 'x')) + frame(FIN, "y"), 64 * 1024);
    ASSERT_FALSE(fragments.error) << fragments.error_text;
    EXPECT_EQ(fragments.messages.at(0).second.size(), MiB);

    // The header alone is enough to refuse: nothing of the payload is buffered first.
    Reader r;
    auto head = frame(FIN | 2, std::string(MiB + 1, 'x')).substr(0, 10);
    r.feed(bytes(head));
    auto e = r.next();
    ASSERT_FALSE(e);
    EXPECT_EQ(e.error().kind, FrameError::Kind::Capacity);
}

TEST(FrameWriter, MasksEveryFrameAndEncodesEachLengthForm) {
    for (std::size_t len : {0u, 1u, 125u, 126u, 65535u, 65536u, 300000u}) {
        std::string payload(len, '\0');
        for (std::size_t i = 0; i < len; ++i) payload[i] = static_cast<char>(i * 7);
        std::vector<std::byte> out;
        MaskKey key{0x12, 0x34, 0x56, 0x78};
        encode_frame(out, Opcode::Text, true, bytes(payload), key);
        auto* p = reinterpret_cast<const std::uint8_t*>(out.data());
        EXPECT_EQ(p[0], 0x81);
        ASSERT_TRUE(p[1] & 0x80) << "client frames are masked";
        std::size_t head = (p[1] & 0x7F) < 126 ? 2 : (p[1] & 0x7F) == 126 ? 4 : 10;
        EXPECT_EQ(head, len < 126 ? 2u : len <= 0xFFFF ? 4u : 10u) << len;
        ASSERT_EQ(out.size(), head + 4 + len);
        EXPECT_EQ(std::memcmp(out.data() + head, key.data(), 4), 0);
        std::span<std::byte> body{out.data() + head + 4, len};
        apply_mask(body, key);
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(body.data()), len), payload) << len;
    }
}

}  // namespace
}  // namespace vd_signal::ws
