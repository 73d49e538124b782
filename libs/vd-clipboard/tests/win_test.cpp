#include <vd_clipboard/dib.hpp>
#include <vd_clipboard/win.hpp>

#include <vd_platform/clipboard/fake.hpp>
#include <vd_testsupport/temp_dir.hpp>

#include <gtest/gtest.h>

namespace vd_clipboard::win {
namespace {

namespace pc = vd_platform::clipboard;

Bytes png_of(std::uint32_t w, std::uint32_t h, std::uint8_t alpha) {
    dib::Picture pic{Bytes(std::size_t{w} * h * 4, 0x80), w, h, alpha != 255};
    for (std::size_t i = 3; i < pic.rgba.size(); i += 4) pic.rgba[i] = alpha;
    return *dib::encode_png(pic);
}

TEST(ClipboardAccess, ReadsTheCarriedFormatsInOrder) {
    auto clip = std::make_shared<pc::FakeClipboard>();
    const Backend backend{clip};
    const Bytes png = png_of(2, 2, 255);
    clip->copy({{pc::Format::Png, png},
                {pc::Format::Html, to_bytes("<b>h</b>")},
                {pc::Format::Rtf, {'{', 'r', '}', 0, 0, 0}},
                {pc::Format::Text, to_bytes("line\nnext")}});
    EXPECT_EQ(read(backend), (Items{{"text/plain", to_bytes("line\nnext")},
                                    {"text/rtf", to_bytes("{r}")},
                                    {"text/html", to_bytes("<b>h</b>")},
                                    {"image/png", png}}));
}

TEST(ClipboardAccess, ImagesFromBitmapsAndFileLists) {
    auto clip = std::make_shared<pc::FakeClipboard>();
    const Backend backend{clip};
    dib::Picture pic{Bytes{1, 2, 3, 255, 4, 5, 6, 255}, 2, 1, false};
    const Bytes bmp = bmp_file(dib::rgba_to_dibv5(pic));

    clip->copy({{pc::Format::Bmp, bmp}});
    auto items = read(backend);
    ASSERT_EQ(items.size(), 1u);
    EXPECT_EQ(items[0].mime, "image/png");
    EXPECT_EQ(*dib::decode_png(items[0].data), pic);

    // The PNG is preferred, unchanged, when both are there.
    const Bytes png = png_of(1, 1, 255);
    clip->copy({{pc::Format::Bmp, bmp}, {pc::Format::Png, png}});
    EXPECT_EQ(read(backend), (Items{{"image/png", png}}));

    // A file list's picture is no image copy.
    clip->copy({{pc::Format::UriList, to_bytes("file:///x")}, {pc::Format::Png, png}});
    EXPECT_TRUE(read(backend).empty());

    // A BMP without its file header is not read.
    clip->copy({{pc::Format::Bmp, dib::rgba_to_dibv5(pic)}});
    EXPECT_TRUE(read(backend).empty());
}

TEST(ClipboardAccess, HtmlAsUtf16AndTextThatIsNotUtf8) {
    auto clip = std::make_shared<pc::FakeClipboard>();
    const Backend backend{clip};
    // "<é😀>" as UTF-16LE with a byte-order mark, and a lone surrogate in the big-endian form.
    clip->copy({{pc::Format::Html, {0xFF, 0xFE, '<', 0, 0xE9, 0, 0x3D, 0xD8, 0x00, 0xDE, '>', 0}},
                {pc::Format::Text, {'a', 0xFF, 'b'}}});
    EXPECT_EQ(read(backend), (Items{{"text/plain", to_bytes("a\xEF\xBF\xBD" "b")},
                                    {"text/html", to_bytes("<\xC3\xA9\xF0\x9F\x98\x80>")}}));
    clip->copy({{pc::Format::Html, {0xFE, 0xFF, 0xD8, 0x00, 0, 'x'}}});
    EXPECT_EQ(read(backend), (Items{{"text/html", to_bytes("\xEF\xBF\xBDx")}}));
}

TEST(ClipboardAccess, WritesEveryFormAndGivesTheNumber) {
    auto clip = std::make_shared<pc::FakeClipboard>();
    const Backend backend{clip};
    const Bytes png = png_of(3, 2, 100);
    clip->set_next_write_number(9);
    EXPECT_EQ(write(backend, {{"text/plain", to_bytes("t")}, {"image/png", png}, {"application/x-other", to_bytes("?")},
                              {"TEXT/PLAIN", to_bytes("case matters")}}),
              9);
    auto offers = clip->content();
    ASSERT_EQ(offers.size(), 3u);
    EXPECT_EQ(offers[0].format, pc::Format::Text);
    EXPECT_EQ(offers[1].format, pc::Format::Png);
    EXPECT_EQ(offers[1].data, png);
    EXPECT_EQ(offers[2].format, pc::Format::Bmp);
    auto bitmap = bmp_bitmap(offers[2].data);
    ASSERT_TRUE(bitmap);
    auto back = dib::decode_dib(*bitmap);
    ASSERT_TRUE(back);
    EXPECT_EQ(*back, *dib::decode_png(png));

    // A corrupt PNG still lands as PNG, and no bitmap is offered.
    write(backend, {{"image/png", to_bytes("broken")}});
    offers = clip->content();
    ASSERT_EQ(offers.size(), 1u);
    EXPECT_EQ(offers[0].format, pc::Format::Png);
}

TEST(ClipboardAccess, ThePrivatePasteboardAndNoDisplay) {
    vd_testsupport::TempDir tmp{"vd-clipboard-win"};
    const Backend board{*pasteboard::named("w", tmp.path())};
    EXPECT_EQ(sequence_number(board), 0);
    EXPECT_EQ(write(board, {{"x/y", to_bytes("any type")}}), 1);
    EXPECT_EQ(read(board), (Items{{"x/y", to_bytes("any type")}}));
    EXPECT_TRUE(describe(board).starts_with("private pasteboard \"w\""));

    const Backend none{SystemClipboard{}};
    EXPECT_EQ(describe(none), "the Windows clipboard");
    EXPECT_EQ(sequence_number(none), 0);
    EXPECT_TRUE(read(none).empty());
    EXPECT_EQ(write(none, {{"text/plain", to_bytes("x")}}), 0);
}

}  // namespace
}  // namespace vd_clipboard::win
