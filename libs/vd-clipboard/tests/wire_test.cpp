#include <vd_clipboard/wire.hpp>

#include <gtest/gtest.h>

namespace vd_clipboard::wire {
namespace {

Bytes filled(std::size_t n, std::uint8_t seed = 0) {
    Bytes b(n);
    for (std::size_t i = 0; i < n; ++i) b[i] = static_cast<std::uint8_t>(seed + i * 7);
    return b;
}

std::uint32_t field(const Bytes& m, std::size_t at) {
    return m[at] | m[at + 1] << 8 | m[at + 2] << 16 | static_cast<std::uint32_t>(m[at + 3]) << 24;
}

std::string payload(const Bytes& m) { return {m.begin() + HEADER_SIZE, m.end()}; }

Bytes manifest(std::uint32_t transfer, std::uint32_t total, std::string_view json) {
    return encode_message(Kind::Manifest, transfer, total, to_bytes(json));
}

Bytes chunk(std::uint32_t transfer, std::uint32_t offset, std::size_t n) {
    return encode_message(Kind::Chunk, transfer, offset, filled(n));
}

Copy feed_all(Receiver& r, const std::vector<Bytes>& messages) {
    std::optional<Copy> copy;
    for (const auto& m : messages) {
        auto out = r.accept(m);
        EXPECT_TRUE(out.has_value());
        if (out && std::holds_alternative<Copy>(*out)) copy = std::get<Copy>(std::move(*out));
    }
    EXPECT_TRUE(copy.has_value());
    return copy.value_or(Copy{});
}

TEST(ClipboardWire, HeaderAndHelloBytes) {
    auto m = encode_message(Kind::Chunk, 0x01020304, 0xA0B0C0D0, to_bytes("xy"));
    EXPECT_EQ(m, (Bytes{1, 2, 0, 0, 4, 3, 2, 1, 0xD0, 0xC0, 0xB0, 0xA0, 0, 0, 0, 0, 'x', 'y'}));

    auto h = hello(true);
    EXPECT_EQ(h[0], 1);
    EXPECT_EQ(h[1], 3);
    EXPECT_EQ(field(h, 4), 0u);
    EXPECT_EQ(field(h, 8), 0u);
    EXPECT_EQ(payload(h), R"({"receive":true})");
    EXPECT_EQ(payload(hello(false)), R"({"receive":false})");
}

TEST(ClipboardWire, ChunkingAtTheMessageSize) {
    struct Case {
        std::vector<std::size_t> items;
        std::vector<std::size_t> chunk_sizes;  // whole messages
    };
    const std::vector<Case> cases{
        {{65520}, {65536}},
        {{65521}, {65536, 17}},
        {{0, 0}, {}},
        {{}, {}},
        {{65520 * 2}, {65536, 65536}},
        {{10, 65515}, {65536, 21}},  // a chunk that ends inside the second item
    };
    for (const auto& c : cases) {
        Items items;
        for (std::size_t i = 0; i < c.items.size(); ++i) {
            items.push_back({"t/" + std::to_string(i), filled(c.items[i], static_cast<std::uint8_t>(i))});
        }
        auto messages = encode(9, items);
        ASSERT_EQ(messages.size(), 1 + c.chunk_sizes.size());
        std::uint64_t total = 0;
        for (auto n : c.items) total += n;
        EXPECT_EQ(messages[0][1], 1);
        EXPECT_EQ(field(messages[0], 8), total);
        for (std::size_t i = 0; i < c.chunk_sizes.size(); ++i) {
            const auto& m = messages[i + 1];
            EXPECT_EQ(m.size(), c.chunk_sizes[i]);
            EXPECT_EQ(m[1], 2);
            EXPECT_EQ(field(m, 4), 9u);
            EXPECT_EQ(field(m, 8), i * CHUNK_SIZE);
        }
        Receiver r;
        auto copy = feed_all(r, messages);
        EXPECT_EQ(copy.transfer, 9u);
        EXPECT_EQ(copy.items, items);
        EXPECT_FALSE(r.open_transfer());
    }
}

TEST(ClipboardWire, ManifestJsonKeepsItemOrder) {
    auto messages = encode(1, {{"text/plain", to_bytes("hi")}, {"text/html", to_bytes("<b>")}});
    EXPECT_EQ(payload(messages[0]), R"({"items":[{"type":"text/plain","size":2},{"type":"text/html","size":3}]})");
}

TEST(ClipboardWire, SizeLimit) {
    Receiver r;
    auto at_limit = r.accept(manifest(1, 33554432, R"({"items":[{"type":"a","size":33554432}]})"));
    ASSERT_TRUE(at_limit);
    EXPECT_EQ(r.open_transfer(), 1u);

    auto over = r.accept(manifest(2, 33554433, R"({"items":[{"type":"a","size":33554433}]})"));
    ASSERT_FALSE(over);
    EXPECT_EQ(over.error().text(), "copy too large (33.6 MB)");
    EXPECT_FALSE(r.open_transfer());
    // The chunks of a refused copy are ignored silently.
    auto after = r.accept(chunk(2, 0, 100));
    ASSERT_TRUE(after);
    EXPECT_TRUE(std::holds_alternative<Nothing>(*after));
}

TEST(ClipboardWire, RefusedMessages) {
    const std::string one = R"({"items":[{"type":"a","size":100}]})";
    struct Case {
        const char* what;
        std::vector<Bytes> before;
        Bytes message;
        std::string error;
        bool transfer_stays;
    };
    const std::vector<Case> cases{
        {"short message", {manifest(3, 100, one)}, Bytes(15, 1), "message shorter than its header", true},
        {"sizes disagree with the header", {}, manifest(3, 99, one), "bad manifest", false},
        {"not json", {}, manifest(3, 0, "{"), "bad manifest", false},
        {"trailing text", {}, manifest(3, 100, one + "x"), "bad manifest", false},
        {"key twice", {}, manifest(3, 0, R"({"items":[],"items":[]})"), "bad manifest", false},
        {"negative size", {}, manifest(3, 0, R"({"items":[{"type":"a","size":-1}]})"), "bad manifest", false},
        {"fractional size", {}, manifest(3, 1, R"({"items":[{"type":"a","size":1.5}]})"), "bad manifest", false},
        {"missing type", {}, manifest(3, 1, R"({"items":[{"size":1}]})"), "bad manifest", false},
        {"sizes overflow 64 bits", {},
         manifest(3, 0, R"({"items":[{"type":"a","size":18446744073709551615},{"type":"b","size":1}]})"),
         "bad manifest", false},
        {"hello unreadable", {manifest(3, 100, one)}, encode_message(Kind::Hello, 0, 0, to_bytes("[]")),
         "bad manifest", true},
        {"first chunk twice", {manifest(3, 100000, R"({"items":[{"type":"a","size":100000}]})"), chunk(3, 0, 65520)},
         chunk(3, 0, 65520), "chunk at 0, expected 65520", false},
        {"chunk past the total", {manifest(3, 100, one), chunk(3, 0, 60)}, chunk(3, 60, 41), "copy too large (101 B)",
         false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Receiver r;
        for (const auto& m : c.before) ASSERT_TRUE(r.accept(m));
        auto out = r.accept(c.message);
        ASSERT_FALSE(out);
        EXPECT_EQ(out.error().text(), c.error);
        EXPECT_EQ(r.open_transfer().has_value(), c.transfer_stays);
    }
}

TEST(ClipboardWire, IgnoredAndSupersededMessages) {
    Receiver r;
    ASSERT_TRUE(r.accept(manifest(8, 65530, R"({"items":[{"type":"a","size":65530}]})")));
    // Another transfer's chunk, another version, another kind: nothing happens.
    for (const auto& m : {chunk(7, 0, 10), [] {
                              auto m = chunk(8, 0, 10);
                              m[0] = 2;
                              return m;
                          }(),
                          encode_message(static_cast<Kind>(9), 8, 0, {})}) {
        auto out = r.accept(m);
        ASSERT_TRUE(out);
        EXPECT_TRUE(std::holds_alternative<Nothing>(*out));
        EXPECT_EQ(r.open_transfer(), 8u);
    }
    // A hello in the middle leaves the transfer alone.
    auto h = r.accept(hello(false));
    ASSERT_TRUE(h);
    EXPECT_FALSE(std::get<Hello>(*h).receive);
    ASSERT_TRUE(r.accept(chunk(8, 0, 65520)));
    auto done = r.accept(chunk(8, 65520, 10));
    ASSERT_TRUE(done);
    EXPECT_EQ(std::get<Copy>(*done).items[0].data.size(), 65530u);

    // A new manifest drops the unfinished copy; the new one completes.
    ASSERT_TRUE(r.accept(manifest(10, 100, R"({"items":[{"type":"a","size":100}]})")));
    ASSERT_TRUE(r.accept(chunk(10, 0, 50)));
    ASSERT_TRUE(r.accept(manifest(11, 5, R"({"items":[{"type":"b","size":5}],"extra":[1]})")));
    EXPECT_EQ(r.open_transfer(), 11u);
    EXPECT_TRUE(std::holds_alternative<Nothing>(*r.accept(chunk(10, 50, 50))));
    auto second = r.accept(chunk(11, 0, 5));
    ASSERT_TRUE(second);
    EXPECT_EQ(std::get<Copy>(*second).transfer, 11u);
}

TEST(ClipboardWire, EmptyCopyCompletesAtTheManifest) {
    for (const char* json : {R"({"items":[]})", R"({"items":[{"type":"a","size":0},{"type":"b","size":0}]})"}) {
        Receiver r;
        auto out = r.accept(manifest(4, 0, json));
        ASSERT_TRUE(out);
        auto& copy = std::get<Copy>(*out);
        EXPECT_EQ(copy.transfer, 4u);
        for (const auto& item : copy.items) EXPECT_TRUE(item.data.empty());
        EXPECT_FALSE(r.open_transfer());
    }
}

TEST(ClipboardWire, SizeTextsAndSummary) {
    const std::vector<std::pair<std::uint64_t, std::string>> sizes{
        {0, "0 B"},          {999, "999 B"},          {1000, "1.0 KB"},          {1449, "1.4 KB"},
        {999999, "1000.0 KB"}, {1000000, "1.0 MB"}, {33554433, "33.6 MB"},
    };
    for (const auto& [n, text] : sizes) EXPECT_EQ(size_text(n), text) << n;
    EXPECT_EQ(summary({}), "nothing");
    EXPECT_EQ(summary({{"text/plain", Bytes(12)}, {"text/html", Bytes(1400)}}), "text/plain 12 B, text/html 1.4 KB");
}

TEST(ClipboardWire, BudgetTrim) {
    const std::uint64_t MiB = 1 << 20;
    auto sized = [](std::vector<std::uint64_t> sizes) {
        Items items;
        for (std::size_t i = 0; i < sizes.size(); ++i) items.push_back({std::to_string(i), Bytes(sizes[i])});
        return items;
    };
    auto names = [](const Items& items) {
        std::string out;
        for (const auto& i : items) out += i.mime;
        return out;
    };
    EXPECT_EQ(names(filter_budget(sized({20 * MiB, 20 * MiB, 1024}), SIZE_LIMIT)), "02");
    EXPECT_EQ(names(filter_budget(sized({0, 5, 32 * MiB - 5, 1}), SIZE_LIMIT)), "12");
    EXPECT_EQ(names(filter_budget(sized({32 * MiB + 1, 3}), SIZE_LIMIT)), "1");
}

}  // namespace
}  // namespace vd_clipboard::wire
