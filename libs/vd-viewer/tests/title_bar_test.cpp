// The bar's geometry at 96 and 192 dpi, its glyphs and colours, and its menus as data.

#include "vd_viewer/win/title_bar.hpp"

#include <gtest/gtest.h>
#include <vd_platform/win/paint.hpp>

namespace {

using namespace vd_viewer::win;
using vd_platform::win::Rect;

TEST(TitleBar, ItemsAt96And192Dpi) {
    // The height is 28 px at 96 dpi and grows with the dpi, but a dpi below 96 counts as 96: 72
    // still gives 28, and 192 gives 56.
    EXPECT_EQ(bar_height(96), 28);
    EXPECT_EQ(bar_height(72), 28);
    EXPECT_EQ(bar_height(192), 56);

    // Items are packed leftwards from a 6 px right margin: 1280 − 6 = 1274 ends the 14 px chevron,
    // and the three 35 px items in front of it start at 1225, 1190 and 1155.
    auto at96 = TitleBar::layout(1280, 96, 1);
    ASSERT_EQ(at96.size(), 4u);
    EXPECT_EQ(at96[0], (TitleItem{item::system_keys, Rect{1155, 0, 1190, 28}}));
    EXPECT_EQ(at96[1], (TitleItem{item::sound, Rect{1190, 0, 1225, 28}}));
    EXPECT_EQ(at96[2], (TitleItem{item::mic, Rect{1225, 0, 1260, 28}}));
    EXPECT_EQ(at96[3], (TitleItem{item::mic_menu, Rect{1260, 0, 1274, 28}}));

    auto at192 = TitleBar::layout(2560, 192, 1);
    ASSERT_EQ(at192.size(), 4u);
    EXPECT_EQ(at192[3].rect, (Rect{2560 - 12 - 28, 0, 2560 - 12, 56}));
    for (int i = 0; i < 3; ++i) EXPECT_EQ(at192[static_cast<std::size_t>(i)].rect.width(), 70);

    // A second display adds its item on the left, and the status line loses that much.
    auto two = TitleBar::layout(1280, 96, 2);
    ASSERT_EQ(two.size(), 5u);
    EXPECT_EQ(two[0], (TitleItem{item::display, Rect{1120, 0, 1155, 28}}));
}

TEST(TitleBar, HitTestEdges) {
    auto items = TitleBar::layout(1280, 96, 1);
    // An item owns its left and top edges but not its right and bottom ones, so two neighbours
    // that share an x never both match; (1273, 27) is the last pixel of the chevron.
    EXPECT_EQ(TitleBar::hit_test(items, 1155, 0).kind, item::system_keys);
    EXPECT_EQ(TitleBar::hit_test(items, 1190, 10).kind, item::sound);  // the right edge is the next item's
    EXPECT_EQ(TitleBar::hit_test(items, 1273, 27).kind, item::mic_menu);
    EXPECT_EQ(TitleBar::hit_test(items, 1274, 10).kind, item::none);   // the margin
    EXPECT_EQ(TitleBar::hit_test(items, 1200, 28).kind, item::none);   // below the bar
    EXPECT_EQ(TitleBar::hit_test(items, 1154, 5).kind, item::none);    // the status line
}

TEST(Glyphs, CodePointsAndColoursByState) {
    // One state is changed step by step, so each check also depends on the flags set before it.
    GlyphState s;
    EXPECT_EQ(glyph_for(item::display, s), (Glyph{U'\uE7F4', colour::idle}));
    EXPECT_EQ(glyph_for(item::system_keys, s), (Glyph{U'\uEDA7', colour::idle}));
    s.system_keys = true;
    EXPECT_EQ(glyph_for(item::system_keys, s), (Glyph{U'\uEDA7', colour::accent}));

    EXPECT_EQ(glyph_for(item::sound, s), (Glyph{U'\uE767', colour::idle}));
    s.sound_playing = true;
    EXPECT_EQ(glyph_for(item::sound, s), (Glyph{U'\uE767', colour::accent}));
    // Muting outranks playing: sound_playing is still true here, yet the glyph changes and its
    // colour goes back to idle.
    s.sound_muted = true;
    EXPECT_EQ(glyph_for(item::sound, s), (Glyph{U'\uE74F', colour::idle}));

    EXPECT_EQ(glyph_for(item::mic, s), (Glyph{U'\uEC54', colour::idle}));
    s.mic_sending = true;
    EXPECT_EQ(glyph_for(item::mic, s), (Glyph{U'\uE720', colour::idle}));
    s.capture_running = true;
    // The threshold for the level colour lies between these two values: 0.02 keeps the accent
    // colour of a running capture, 0.03 changes it. The code point stays the same.
    s.level = 0.02f;
    EXPECT_EQ(glyph_for(item::mic, s), (Glyph{U'\uE720', colour::accent}));
    s.level = 0.03f;
    EXPECT_EQ(glyph_for(item::mic, s), (Glyph{U'\uE720', colour::level}));
    // A problem replaces the code point though sending, capture and level are all still set.
    s.mic_problem = true;
    EXPECT_EQ(glyph_for(item::mic, s).code, U'\uEC56');
    EXPECT_EQ(glyph_for(item::mic_menu, s), (Glyph{U'\uE70D', colour::idle}));
}

TEST(Glyphs, FontFallsBackWhenTheFluentFaceIsMissing) {
    // Neither Segoe face is on this machine: the fallback face is asked for,
    // and the glyph is drawn as a vector (it leaves pixels behind).
    ASSERT_NE(vd_platform::win::matched_face("Segoe Fluent Icons"), "Segoe Fluent Icons");
    const auto font = glyph_font(16);
    EXPECT_EQ(font.family, "Segoe MDL2 Assets");
    EXPECT_EQ(font.height, 16);

    for (char32_t code : {U'\uE7F4', U'\uEDA7', U'\uE767', U'\uE74F', U'\uEC54', U'\uE720', U'\uEC56', U'\uE70D'}) {
        vd_platform::win::ImageCanvas canvas{35, 28};
        // 35 × 28 is the size of one item at 96 dpi. On a black ground each non-black pixel must
        // come from draw_glyph; the mask below leaves out alpha, which says nothing about what was
        // drawn.
        canvas.fill_rect(Rect{0, 0, 35, 28}, vd_platform::win::Rgb{0, 0, 0});
        draw_glyph(canvas, font, Glyph{code, colour::accent}, Rect{0, 0, 35, 28});
        const auto pixels = canvas.argb();
        const auto lit = std::count_if(pixels.begin(), pixels.end(), [](std::uint32_t p) { return (p & 0xFFFFFF) != 0; });
        EXPECT_GT(lit, 10) << std::hex << static_cast<unsigned>(code);
    }
}

TEST(Menus, DisplayMenuNamesSizesAndChecksTheCurrent) {
    // Display 9 is the current one while the other carries the true flag, so a tick on the first
    // row would show that the flag was used instead of the id.
    std::vector<vd_proto::signal::DisplayInfo> displays{{7, "Built-in", 2560, 1600, true}, {9, "Dell U2720Q", 3840, 2160, false}};
    auto menu = display_menu(displays, 9);
    ASSERT_EQ(menu.items.size(), 2u);
    // Command ids are 1000 plus the row, not the display's own id: display 9 in row 1 gets 1001.
    EXPECT_EQ(menu.items[0], (vd_platform::win::MenuItem{1000, "Built-in  (2560 × 1600)", false, false, false}));
    EXPECT_EQ(menu.items[1], (vd_platform::win::MenuItem{1001, "Dell U2720Q  (3840 × 2160)", true, false, false}));
}

TEST(Menus, MicMenuItemsInOrder) {
    MicMenuInputs in;
    in.sending = true;
    // This id matches none of the devices below, which brings in the extra row for a microphone
    // that isn't connected.
    in.chosen = "usb-2";
    in.default_device = audio::InputDevice{"builtin", "Built-in Microphone"};
    in.devices = {{"builtin", "Built-in Microphone"}, {"usb-1", "USB Headset"}};
    in.consent = audio::MicConsent::Denied;
    auto menu = mic_menu(in);
    std::vector<std::pair<int, std::string>> got;
    // Separators become -1 so that they can't be mistaken for the note rows, which have id 0.
    for (auto& i : menu.items) got.emplace_back(i.separator ? -1 : i.id, i.text);
    const std::vector<std::pair<int, std::string>> want{
        {500, "Send my microphone"},
        {-1, ""},
        {501, "Default (Built-in Microphone)"},
        {510, "Built-in Microphone"},
        {511, "USB Headset"},
        {0, "The chosen microphone (not connected)"},
        {-1, ""},
        {0, "Your microphone goes to the host only while an app there"},
        {0, "records from Vorn Desktop Microphone."},
        {502, "Open microphone privacy settings…"},
    };
    EXPECT_EQ(got, want);
    EXPECT_TRUE(menu.items[0].checked);
    EXPECT_FALSE(menu.items[2].checked);  // a device is chosen
    EXPECT_TRUE(menu.items[5].checked && menu.items[5].grayed);
    EXPECT_TRUE(menu.items[7].grayed);

    MicMenuInputs plain;
    // With nothing chosen the default row takes the tick, and without a default device its text
    // has no name in brackets.
    auto defaults = mic_menu(plain);
    EXPECT_EQ(defaults.items[2].text, "Default");
    EXPECT_TRUE(defaults.items[2].checked);
    EXPECT_NE(defaults.items.back().id, 502);  // not sending: no privacy item
}

TEST(Menus, SystemItemsLiveInTheBarsPopup) {
    auto menu = system_menu(true);
    ASSERT_EQ(menu.items.size(), 2u);
    EXPECT_EQ(menu.items[0], (vd_platform::win::MenuItem{16, "Send system shortcuts to the host (Win, Alt+Tab…)", true, false, false}));
    EXPECT_EQ(menu.items[1], (vd_platform::win::MenuItem{32, "Reconnect", false, false, false}));
}

TEST(WrapText, BreaksAtSpacesKeepingLongWordsWhole) {
    // The width is inclusive: "aaa bbb" has 7 characters and stays on one line at 7, but breaks at
    // 6. The newline takes the place of the space.
    EXPECT_EQ(wrap_text("aaa bbb ccc", 7), "aaa bbb\nccc");
    EXPECT_EQ(wrap_text("aaa bbb ccc", 6), "aaa\nbbb\nccc");
    EXPECT_EQ(wrap_text("abcdefghij xy", 4), "abcdefghij\nxy");
    EXPECT_EQ(wrap_text("héllo wörld", 11), "héllo wörld");  // characters, not bytes
}

}  // namespace
