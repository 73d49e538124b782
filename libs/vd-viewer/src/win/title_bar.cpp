/*
 * Works out where the title bar's symbols go, which symbol and colour each one shows, and what the
 * menus contain. TitleBar::layout gives the rectangles that hit_test searches, glyph_for picks a
 * symbol from the current state, and draw_glyph paints it from the icon font or, where that font
 * is missing, as strokes through Pen. Nothing is remembered between calls: each result follows
 * from the arguments and the installed fonts.
 */
#include "vd_viewer/win/title_bar.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <numbers>

namespace vd_viewer::win {

using vd_platform::win::Canvas;
using vd_platform::win::Font;
using vd_platform::win::Menu;
using vd_platform::win::Path;
using vd_platform::win::Rect;
using vd_platform::win::Rgb;

// Anything below 96 dpi counts as 96: 96 gives 28 pixels and 144 gives 42.
int bar_height(int dpi) { return std::max(dpi, 96) * 28 / 96; }

// Hands out space from the right edge leftwards, then reverses the list so that it reads left to
// right. At 96 dpi with a right edge of 1280 and one display, mic_menu gets 1260 to 1274, mic 1225
// to 1260, sound 1190 to 1225 and system_keys 1155 to 1190. A second display adds an item at 1120
// to 1155 without moving the others.
std::vector<TitleItem> TitleBar::layout(int client_right, int raw_dpi, std::size_t displays) {
    const int c = bar_height(raw_dpi);
    const int e = c * 5 / 4;
    const int margin = raw_dpi <= 96 ? 6 : raw_dpi / 16;
    int right = client_right - margin;
    std::vector<TitleItem> items;
    auto take = [&](std::uint8_t kind, int width) {
        items.push_back(TitleItem{kind, Rect{right - width, 0, right, c}});
        right -= width;
    };
    take(item::mic_menu, c / 2);
    take(item::mic, e);
    take(item::sound, e);
    take(item::system_keys, e);
    if (displays > 1) take(item::display, e);
    std::reverse(items.begin(), items.end());
    return items;
}

TitleItem TitleBar::hit_test(const std::vector<TitleItem>& items, int x, int y) {
    for (const auto& it : items) {
        if (it.rect.contains({x, y})) return it;
    }
    return TitleItem{};
}

Glyph glyph_for(std::uint8_t kind, const GlyphState& s) {
    switch (kind) {
        case item::display:
            return {U'\uE7F4', colour::idle};
        case item::system_keys:
            return {U'\uEDA7', s.system_keys ? colour::accent : colour::idle};
        case item::sound:
            if (s.sound_muted) return {U'\uE74F', colour::idle};
            return {U'\uE767', s.sound_playing ? colour::accent : colour::idle};
        case item::mic: {
            // Symbol and colour are chosen separately. A problem shows only while sending is on;
            // the colour tells whether capture runs and whether the level is above 0.02.
            char32_t code = !s.mic_sending ? U'\uEC54' : s.mic_problem ? U'\uEC56' : U'\uE720';
            Rgb c = !s.capture_running ? colour::idle : s.level > 0.02f ? colour::level : colour::accent;
            return {code, c};
        }
        case item::mic_menu:
            return {U'\uE70D', colour::idle};
        default:
            return {};
    }
}

Font glyph_font(int height) {
    constexpr const char* fluent = "Segoe Fluent Icons";
    // Compares the face that would really be used with the one asked for; they differ when the
    // font is not installed.
    const bool has_fluent = vd_platform::win::matched_face(fluent) == fluent;
    return Font{has_fluent ? fluent : "Segoe MDL2 Assets", height, 400};
}

namespace {

// Encodes one code point as one to four bytes of UTF-8. U+E720 takes the three-byte branch and
// becomes EE 9C A0.
std::string utf8(char32_t c) {
    std::string out;
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (c < 0x800) {
        out += static_cast<char>(0xC0 | (c >> 6));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        out += static_cast<char>(0xE0 | (c >> 12));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (c >> 18));
        out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
    return out;
}

// The symbols of the icon font, drawn in a square of side s around (x, y),
// for machines without the font.
struct Pen {
    Canvas& canvas;
    Rgb colour;
    Rect clip;
    double x, y, s;
    // The drawing methods take fractions of s from the centre, with y downwards; the path itself
    // holds canvas pixels.
    Path path;
    // A twelfth of the size, but at least one pixel: 24 gives 2 and 10 gives 1.
    double width() const { return std::max(1.0, s / 12); }
    void move(double dx, double dy) { path.move_to(x + dx * s, y + dy * s); }
    void line(double dx, double dy) { path.line_to(x + dx * s, y + dy * s); }
    void stroke() {
        canvas.stroke(path, colour, width(), clip);
        // Emptied after each stroke, or the next one would draw the earlier shapes again.
        path = {};
    }
    void segment(double x0, double y0, double x1, double y1) {
        move(x0, y0);
        line(x1, y1);
        stroke();
    }
    // Goes clockwise from the top right corner, and close() draws the top side. The radius r must
    // not exceed half of the shorter side; at exactly half, as in microphone (0.14 of 0.28), the
    // box becomes a capsule.
    void box(double x0, double y0, double w, double h, double r) {
        const double pi = std::numbers::pi;
        double l = x + x0 * s, t = y + y0 * s, W = w * s, H = h * s, R = r * s;
        path.arc(l + W - R, t + R, R, -pi / 2, 0);
        path.line_to(l + W, t + H - R);
        path.arc(l + W - R, t + H - R, R, 0, pi / 2);
        path.line_to(l + R, t + H);
        path.arc(l + R, t + H - R, R, pi / 2, pi);
        path.line_to(l, t + R);
        path.arc(l + R, t + R, R, pi, 3 * pi / 2);
        path.close();
        stroke();
    }
    void arc(double cx, double cy, double r, double from, double to) {
        path.arc(x + cx * s, y + cy * s, r * s, from, to);
        stroke();
    }
    void dot(double cx, double cy, double r) {
        path.arc(x + cx * s, y + cy * s, r * s, 0, 2 * std::numbers::pi);
        canvas.fill(path, colour, clip);
        path = {};
    }
    void speaker() {
        move(-0.45, -0.14);
        line(-0.26, -0.14);
        line(-0.04, -0.36);
        line(-0.04, 0.36);
        line(-0.26, 0.14);
        line(-0.45, 0.14);
        path.close();
        stroke();
    }
    // dx shifts the whole figure sideways. The lower arc reaches down to -0.04 + 0.28 = 0.24,
    // which is where the stem starts.
    void microphone(double dx) {
        box(dx - 0.14, -0.45, 0.28, 0.52, 0.14);
        arc(dx, -0.04, 0.28, 0, std::numbers::pi);
        segment(dx, 0.24, dx, 0.42);
        segment(dx - 0.16, 0.42, dx + 0.16, 0.42);
    }
};

// Covers each code that glyph_for can return. A new symbol there needs a case here too, or
// machines without the font show nothing for it.
void draw_vector(Pen& p, char32_t code) {
    const double pi = std::numbers::pi;
    switch (code) {
        case U'\uE7F4':  // a display
            p.box(-0.5, -0.38, 1.0, 0.62, 0.04);
            p.segment(0, 0.24, 0, 0.4);
            p.segment(-0.25, 0.42, 0.25, 0.42);
            break;
        case U'\uEDA7':  // a keyboard
            p.box(-0.5, -0.3, 1.0, 0.6, 0.08);
            for (int row = 0; row < 2; ++row) {
                for (int k = 0; k < 4; ++k) p.dot(-0.3 + 0.2 * k, -0.12 + 0.14 * row, 0.035);
            }
            p.segment(-0.2, 0.16, 0.2, 0.16);
            break;
        case U'\uE767':  // sound on
            p.speaker();
            p.arc(-0.04, 0, 0.22, -pi / 4, pi / 4);
            p.arc(-0.04, 0, 0.4, -pi / 4, pi / 4);
            break;
        case U'\uE74F':  // muted
            p.speaker();
            p.segment(0.14, -0.15, 0.44, 0.15);
            p.segment(0.14, 0.15, 0.44, -0.15);
            break;
        case U'\uE720':  // microphone
            p.microphone(0);
            break;
        case U'\uEC54':  // microphone off
            p.microphone(0);
            p.segment(-0.4, -0.45, 0.4, 0.45);
            break;
        case U'\uEC56':  // microphone with a problem
            p.microphone(-0.12);
            p.segment(0.36, -0.4, 0.36, 0.06);
            p.dot(0.36, 0.26, 0.05);
            break;
        case U'\uE70D':  // chevron
            p.move(-0.4, -0.2);
            p.line(0, 0.2);
            p.line(0.4, -0.2);
            p.stroke();
            break;
        default:
            break;
    }
}

}  // namespace

void draw_glyph(Canvas& canvas, const Font& font, Glyph glyph, Rect rect) {
    if (!canvas.ok() || glyph.code == 0) return;
    using namespace vd_platform::win;
    if (matched_face(font.family) == font.family) {
        canvas.draw_text(utf8(glyph.code), rect, font, glyph.colour, DT_CENTER | DT_VCENTER | DT_SINGLELINE);
        return;
    }
    Pen pen{canvas, glyph.colour, rect, (rect.left + rect.right) / 2.0, (rect.top + rect.bottom) / 2.0,
            static_cast<double>(font.height), {}};
    draw_vector(pen, glyph.code);
}

Menu display_menu(const std::vector<vd_proto::signal::DisplayInfo>& displays, std::optional<std::uint32_t> current) {
    Menu menu;
    for (std::size_t i = 0; i < displays.size(); ++i) {
        const auto& d = displays[i];
        // The command is 1000 plus the index in displays, not the display's id, so whoever handles
        // it needs the same list in the same order.
        menu.append(1000 + static_cast<int>(i), fmt::format("{}  ({} × {})", d.name, d.w, d.h),
                    current && d.id == *current);
    }
    return menu;
}

// Commands are 500 for sending, 501 for the default device, 502 for the privacy settings and 510
// plus the index for a listed device. Devices come last in the numbering, so a longer list can't
// run into the fixed commands.
Menu mic_menu(const MicMenuInputs& in) {
    Menu menu;
    menu.append(500, "Send my microphone", in.sending);
    menu.append_separator();
    menu.append(501, in.default_device ? fmt::format("Default ({})", in.default_device->name) : "Default",
                !in.chosen.has_value());
    bool chosen_listed = false;
    for (std::size_t n = 0; n < in.devices.size(); ++n) {
        bool is_chosen = in.chosen && *in.chosen == in.devices[n].id;
        chosen_listed |= is_chosen;
        menu.append(510 + static_cast<int>(n), in.devices[n].name, is_chosen);
    }
    // Keeps the user's choice visible while its device is missing; otherwise neither the default
    // nor any device would be ticked.
    if (in.chosen && !chosen_listed) menu.append(0, "The chosen microphone (not connected)", true, true);
    menu.append_separator();
    std::string status = in.status.value_or(
        "Your microphone goes to the host only while an app there records from Vorn Desktop Microphone.");
    std::string wrapped = wrap_text(status, 60);
    std::size_t pos = 0;
    // Each wrapped line becomes a menu row of its own, with command 0 as it is only there to be
    // read.
    while (pos <= wrapped.size()) {
        auto end = wrapped.find('\n', pos);
        if (end == std::string::npos) end = wrapped.size();
        std::string line = wrapped.substr(pos, end - pos);
        if (!line.empty() && line.back() == '\r') line.pop_back();
        menu.append(0, line, false, true);
        pos = end + 1;
    }
    if (in.sending && in.consent == audio::MicConsent::Denied) menu.append(502, "Open microphone privacy settings…");
    return menu;
}

Menu system_menu(bool system_keys) {
    Menu menu;
    menu.append(sys_system_keys, "Send system shortcuts to the host (Win, Alt+Tab…)", system_keys);
    menu.append(sys_reconnect, "Reconnect");
    return menu;
}

// Breaks only at spaces, so a word longer than width stays whole on its own line, and runs of
// spaces shrink to one. With a width of 5, "aa bb cc" becomes "aa bb" and "cc": 2 + 1 + 2 just
// fits, 5 + 1 + 2 does not.
std::string wrap_text(std::string_view text, std::size_t width) {
    auto chars = [](std::string_view s) {
        // Bytes of the form 10xxxxxx continue a UTF-8 character and are skipped, so "é" counts
        // once, not twice.
        return static_cast<std::size_t>(std::count_if(s.begin(), s.end(), [](char c) { return (c & 0xC0) != 0x80; }));
    };
    std::string out;
    std::size_t line = 0;
    bool first = true;
    std::size_t pos = 0;
    while (pos <= text.size()) {
        auto end = text.find(' ', pos);
        if (end == std::string_view::npos) end = text.size();
        std::string_view word = text.substr(pos, end - pos);
        pos = end + 1;
        if (word.empty()) continue;
        std::size_t n = chars(word);
        if (first) {
            out += word;
            line = n;
            first = false;
        } else if (line + 1 + n > width) {
            out += '\n';
            out += word;
            line = n;
        } else {
            out += ' ';
            out += word;
            line += 1 + n;
        }
    }
    return out;
}

}  // namespace vd_viewer::win
