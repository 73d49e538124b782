#pragma once
// Painting: in WM_PAINT on a window, or on an image (an icon, a test's
// picture). Rectangles, line drawings and text with the layout flags of
// DrawText (ellipsis, word wrap, centring). Fonts are asked for by family;
// fontconfig picks the nearest installed face. (cairo and Pango draw, behind
// this interface.)

#include "vd_platform/win/types.hpp"

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace vd_platform::win {

namespace detail {
struct WindowData;
}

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

struct TextExtent {
    int width = 0;
    int height = 0;
};
// The size of the text as one line, or wrapped to `wrap_width` when it is above 0.
TextExtent measure_text(std::string_view utf8, const Font& font, int wrap_width = 0);

// The family fontconfig chooses for a request, e.g. "DejaVu Sans" for
// "Segoe UI" on a machine without it: an exact answer means the face exists.
std::string matched_face(std::string_view family);

// A line drawing: lines and arcs in pixels, stroked or filled as a whole.
class Path {
public:
    Path& move_to(double x, double y);
    Path& line_to(double x, double y);
    // An arc on its own, from angle `from` to `to` (radians, clockwise on the screen).
    Path& arc(double cx, double cy, double r, double from, double to);
    // Ends the current figure with a line back to its start.
    Path& close();

    struct Op {
        enum class Kind { Move, Line, Arc, Close } kind;
        double a = 0, b = 0, c = 0, d = 0, e = 0;
    };
    const std::vector<Op>& ops() const { return ops_; }

private:
    std::vector<Op> ops_;
};

// What can be drawn on; a drawing call on a canvas that is not ok does nothing.
class Canvas {
public:
    virtual ~Canvas();
    Canvas(const Canvas&) = delete;
    Canvas& operator=(const Canvas&) = delete;

    bool ok() const;
    void fill_rect(Rect rect, Rgb colour);
    // Draws the text inside the rectangle (clipped to it). Without DT_SINGLELINE
    // a line break in the text starts a new line; DT_WORDBREAK also wraps at
    // word boundaries. DT_END_ELLIPSIS ends a line that does not fit with "…".
    void draw_text(std::string_view utf8, Rect rect, const Font& font, Rgb colour, unsigned format);
    // Strokes the path with round ends and joins, clipped to `clip`.
    void stroke(const Path& path, Rgb colour, double width, Rect clip);
    // Fills the path, clipped to `clip`.
    void fill(const Path& path, Rgb colour, Rect clip);

    // The layer's own drawing state; opaque outside it.
    struct Impl;
    Impl& impl() { return *impl_; }

protected:
    Canvas();
    std::unique_ptr<Impl> impl_;
};

// One WM_PAINT: validates the window and draws on it off-screen, shown when
// the object goes (no flicker).
class Paint : public Canvas {
public:
    explicit Paint(Hwnd hwnd);
    ~Paint() override;

    Rect client() const;  // the whole client area
    Rect area() const;    // the part that needed painting

private:
    std::shared_ptr<detail::WindowData> window_;
    Rect client_;
    Rect area_;
};

// An image to draw on, transparent at first.
class ImageCanvas : public Canvas {
public:
    ImageCanvas(int width, int height);
    ~ImageCanvas() override;

    int width() const { return width_; }
    int height() const { return height_; }
    // The pixels as 0xAARRGGBB with straight alpha, rows top to bottom.
    std::vector<std::uint32_t> argb() const;

private:
    int width_ = 0;
    int height_ = 0;
};

// The font of a button's label.
bool set_window_font(Hwnd hwnd, const Font& font);

}  // namespace vd_platform::win
