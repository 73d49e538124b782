#include <vd_clipboard/pasteboard.hpp>

#include <vd_testsupport/temp_dir.hpp>

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <thread>

namespace vd_clipboard::pasteboard {
namespace {

namespace fs = std::filesystem;

void put(const fs::path& p, std::string_view bytes) {
    fs::create_directories(p.parent_path());
    std::ofstream out{p, std::ios::binary};
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

TEST(Pasteboard, NamesAndFolders) {
    const fs::path tmp = "/tmp/x";
    struct Case {
        std::string value;
        std::optional<std::string> name;
        std::string folder;
    };
    const std::vector<Case> cases{
        {"team a/b", "team a/b", "vd-pasteboard-team_a_b"},
        {"  Lab-1\t", "Lab-1", "vd-pasteboard-Lab-1"},
        {"caf\xC3\xA9", "caf\xC3\xA9", "vd-pasteboard-caf_"},
        {" \t\n", std::nullopt, ""},
        {"", std::nullopt, ""},
        {"bad\xFF", std::nullopt, ""},
    };
    for (const auto& c : cases) {
        auto board = named(c.value, tmp);
        ASSERT_EQ(board.has_value(), c.name.has_value()) << c.value;
        if (!board) continue;
        EXPECT_EQ(board->name, *c.name);
        EXPECT_EQ(board->folder, tmp / c.folder);
    }
    EXPECT_EQ(describe(*named("team a/b", tmp)),
              "private pasteboard \"team a/b\" (files in /tmp/x/vd-pasteboard-team_a_b) (VD_PASTEBOARD)");

    ::setenv("VD_PASTEBOARD", "  ", 1);
    EXPECT_FALSE(open());
    ::setenv("VD_PASTEBOARD", "p1", 1);
    ASSERT_TRUE(open());
    EXPECT_EQ(open()->name, "p1");
    ::unsetenv("VD_PASTEBOARD");
    EXPECT_FALSE(open());
}

TEST(Pasteboard, WritesAndReadsCopies) {
    vd_testsupport::TempDir tmp{"vd-pasteboard-test"};
    auto board = *named("b", tmp.path());
    EXPECT_EQ(count(board), 0);
    EXPECT_TRUE(read(board).empty());

    Items copy{{"text/plain", to_bytes("hello")}, {"image/png", Bytes{1, 2, 3}}, {"x/empty", {}}};
    EXPECT_EQ(write(board, copy), 1);
    EXPECT_EQ(count(board), 1);
    // The empty item is left out on reading, as every reader trims.
    EXPECT_EQ(read(board), (Items{copy[0], copy[1]}));

    std::ifstream in{board.folder / "clip", std::ios::binary};
    std::string raw{std::istreambuf_iterator<char>{in}, {}};
    EXPECT_EQ(raw.substr(0, 4 + 10 + 8 + 5), std::string("\x0a\0\0\0text/plain\x05\0\0\0\0\0\0\0hello", 27));

    put(board.folder / "count", " 41\n");
    EXPECT_EQ(count(board), 41);
    EXPECT_EQ(write(board, copy), 42);
    for (auto [text, want] : std::vector<std::pair<std::string, std::int64_t>>{
             {"+7", 7}, {"-3", -3}, {"x", 0}, {"", 0}, {"1 2", 0}, {"99999999999999999999", 0}}) {
        put(board.folder / "count", text);
        EXPECT_EQ(count(board), want) << text;
    }
    // No temporary file is left behind, and the folder is in the shared
    // temporary folder: what was copied is for its owner only.
    for (const auto& e : fs::directory_iterator{board.folder}) {
        EXPECT_EQ(e.path().extension(), "") << e.path();
        EXPECT_EQ(fs::status(e.path()).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write)
            << e.path();
    }
}

TEST(Pasteboard, ReadsWhatIsWholeOfACutFile) {
    vd_testsupport::TempDir tmp{"vd-pasteboard-test"};
    auto board = *named("cut", tmp.path());
    write(board, {{"a", to_bytes("one")}, {"b", to_bytes("two")}});
    std::ifstream in{board.folder / "clip", std::ios::binary};
    std::string raw{std::istreambuf_iterator<char>{in}, {}};
    for (std::size_t cut : {raw.size() - 1, raw.size() - 4, raw.size() - 10, std::size_t{16 + 3}}) {
        put(board.folder / "clip", raw.substr(0, cut));
        EXPECT_EQ(read(board), (Items{{"a", to_bytes("one")}})) << cut;
    }
    put(board.folder / "clip", std::string("\xFF\xFF\xFF\xFF", 4));
    EXPECT_TRUE(read(board).empty());
}

TEST(Pasteboard, TwoWritersOfOneProcessNeverMixTheirFiles) {
    vd_testsupport::TempDir tmp{"vd-pasteboard-test"};
    auto board = *named("shared", tmp.path());
    const Items a{{"text/plain", Bytes(200000, 'a')}};
    const Items b{{"text/plain", Bytes(300000, 'b')}};
    std::thread other{[&] {
        for (int i = 0; i < 50; ++i) write(board, b);
    }};
    for (int i = 0; i < 50; ++i) {
        write(board, a);
        auto now = read(board);
        ASSERT_EQ(now.size(), 1u);
        EXPECT_TRUE(now == a || now == b);
    }
    other.join();
    auto last = read(board);
    EXPECT_TRUE(last == a || last == b);
}

TEST(Pasteboard, AFailedWriteKeepsTheNumber) {
    vd_testsupport::TempDir tmp{"vd-pasteboard-test"};
    put(tmp.path() / "vd-pasteboard-f", "a file where the folder should be");
    auto board = *named("f", tmp.path());
    EXPECT_EQ(write(board, {{"text/plain", to_bytes("x")}}), 0);
}

}  // namespace
}  // namespace vd_clipboard::pasteboard
