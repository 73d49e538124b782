#pragma once
// Painting a window in WM_PAINT: cairo for shapes, Pango for text, with the
// text layout flags of DrawText (ellipsis, word wrap, centring). Fonts are
// asked for by family; fontconfig picks the nearest installed face.

#include "vd_platform/win/types.hpp"

#include <cairo.h>

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

namespace vd_platform::win {

struct Rgb {
    std::uint8_t r = 0;
    std::uint8_t g = 0;
    std::uint8_t b = 0;
    friend constexpr bool operator==(Rgb, Rgb) = default;
};

struct Font {
    std::string family = "Segoe UI";
    int height = 12;   // the em size in pixels (the magnitude of a negative LOGFONT height)
    int weight = 400;
    friend bool operator==(const Font&, const Font&) = default;
};

// Text format flags.
inline constexpr unsigned DT_LEFT = 0x0000;
inline constexpr unsigned DT_CENTER = 0x0001;
inline constexpr unsigned DT_RIGHT = 0x0002;
inline constexpr unsigned DT_VCENTER = 0x0004;  // single lines
inline constexpr unsigned DT_BOTTOM = 0x0008;   // single lines
inline constexpr unsigned DT_WORDBREAK = 0x0010;
inline constexpr unsigned DT_SINGLELINE = 0x0020;
inline constexpr unsigned DT_END_ELLIPSIS = 0x8000;

// Draws the text inside the rectangle (clipped to it). Without DT_SINGLELINE
// a line break in the text starts a new line; DT_WORDBREAK also wraps at
// word boundaries. DT_END_ELLIPSIS ends a line that does not fit with "…".
void draw_text(cairo_t* cr, std::string_view utf8, Rect rect, const Font& font, Rgb colour, unsigned format);

struct TextExtent {
    int width = 0;
    int height = 0;
};
// The size of the text as one line, or wrapped to `wrap_width` when it is above 0.
TextExtent measure_text(std::string_view utf8, const Font& font, int wrap_width = 0);

// The family fontconfig chooses for a request, e.g. "DejaVu Sans" for
// "Segoe UI" on a machine without it: an exact answer means the face exists.
std::string matched_face(std::string_view family);

void fill_rect(cairo_t* cr, Rect rect, Rgb colour);

// One WM_PAINT: validates the window and gives a cairo context on it,
// drawn off-screen and shown when the object goes (no flicker).
class Paint {
public:
    explicit Paint(Hwnd hwnd);
    ~Paint();
    Paint(const Paint&) = delete;
    Paint& operator=(const Paint&) = delete;

    // False when the window is not this thread's; the drawing calls then do nothing.
    bool ok() const;
    cairo_t* cairo() const;
    Rect client() const;  // the whole client area
    Rect area() const;    // the part that needed painting

    void fill_rect(Rect rect, Rgb colour);
    void draw_text(std::string_view utf8, Rect rect, const Font& font, Rgb colour, unsigned format);

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

// The font of a button's label.
bool set_window_font(Hwnd hwnd, const Font& font);

}  // namespace vd_platform::win
