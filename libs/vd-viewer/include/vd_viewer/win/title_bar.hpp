#pragma once
// The bar the session window draws along the top of its client area: the
// status line on the left and glyph buttons on the right (remote display,
// system shortcuts, host sound, microphone, microphone menu), with their
// colours, glyphs and menus. Everything here is recomputed from the window's
// size, dpi and state at each paint and click.

#include <vd_platform/win/menu.hpp>
#include <vd_platform/win/paint.hpp>
#include <vd_platform/win/types.hpp>
#include <vd_proto/signal.hpp>

#include "vd_viewer/win/audio.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vd_viewer::win {

namespace item {
inline constexpr std::uint8_t display = 0;
inline constexpr std::uint8_t system_keys = 1;
inline constexpr std::uint8_t sound = 2;
inline constexpr std::uint8_t mic = 3;
inline constexpr std::uint8_t mic_menu = 4;
inline constexpr std::uint8_t none = 255;
}  // namespace item

struct TitleItem {
    std::uint8_t kind = item::none;
    vd_platform::win::Rect rect;
    friend bool operator==(const TitleItem&, const TitleItem&) = default;
};

// max(dpi, 96) · 28 / 96: 28 pixels at 96 dpi.
int bar_height(int dpi);

struct TitleBar {
    // The items left to right for a client area `client_right` wide.
    static std::vector<TitleItem> layout(int client_right, int raw_dpi, std::size_t displays);
    // The first item holding the point; kind `item::none` when none does.
    static TitleItem hit_test(const std::vector<TitleItem>& items, int x, int y);
};

namespace colour {
inline constexpr vd_platform::win::Rgb bar{32, 32, 32};
inline constexpr vd_platform::win::Rgb status{200, 200, 200};
inline constexpr vd_platform::win::Rgb centre{170, 170, 170};
inline constexpr vd_platform::win::Rgb idle{150, 150, 150};
inline constexpr vd_platform::win::Rgb accent{76, 160, 255};
inline constexpr vd_platform::win::Rgb level{80, 200, 120};
inline constexpr vd_platform::win::Rgb no_picture{0, 0, 0};
}  // namespace colour

struct GlyphState {
    bool system_keys = false;
    bool sound_muted = false;    // the user turned it off, it would echo, or the host offers none
    bool sound_playing = false;
    bool mic_sending = false;
    bool mic_problem = false;
    bool capture_running = false;
    float level = 0;
};

struct Glyph {
    char32_t code = 0;
    vd_platform::win::Rgb colour;
    friend bool operator==(const Glyph&, const Glyph&) = default;
};
Glyph glyph_for(std::uint8_t kind, const GlyphState& state);

// The icon font at `height` pixels: "Segoe Fluent Icons", or "Segoe MDL2
// Assets" when fontconfig has no face of that exact name.
vd_platform::win::Font glyph_font(int height);
// Draws one glyph centred in the rectangle: with the font when its face is
// installed, else as a vector drawing of the same symbol.
void draw_glyph(vd_platform::win::Canvas& canvas, const vd_platform::win::Font& font, Glyph glyph,
                vd_platform::win::Rect rect);

// The menus, as data. Ids come back as WM_COMMAND.
vd_platform::win::Menu display_menu(const std::vector<vd_proto::signal::DisplayInfo>& displays,
                                    std::optional<std::uint32_t> current);

struct MicMenuInputs {
    bool sending = false;
    std::optional<std::string> chosen;  // none: the default input
    std::optional<audio::InputDevice> default_device;
    std::vector<audio::InputDevice> devices;
    std::optional<std::string> status;  // the microphone's status line, when it has one
    audio::MicConsent consent = audio::MicConsent::Unknown;
};
vd_platform::win::Menu mic_menu(const MicMenuInputs& in);

// X11 gives a window no system menu to extend: its two items live in the
// bar's own popup (a right click on the bar).
inline constexpr int sys_system_keys = 16;
inline constexpr int sys_reconnect = 32;
vd_platform::win::Menu system_menu(bool system_keys);

// The text broken at spaces into lines (joined by line feeds) of at most
// `width` characters; a longer word stays whole on a line of its own.
std::string wrap_text(std::string_view text, std::size_t width);

}  // namespace vd_viewer::win
