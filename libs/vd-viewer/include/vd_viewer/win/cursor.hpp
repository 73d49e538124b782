#pragma once
// The host's cursor as a window cursor. The host sends its cursor image as a
// PNG with the size and hot spot it has on the host's screen; the window
// shows it at the scale at which the remote picture is drawn, so the local
// pointer over the picture looks as it does there. Cursors are built only
// when the shape or the scale changes, never per mouse move.

#include <vd_platform/win/cursor.hpp>
#include <vd_proto/input.hpp>

#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace vd_viewer::win::cursor {

using vd_platform::win::Cursor;
using vd_proto::input::CursorShape;

// The largest cursor made, on either side.
inline constexpr int max_size = 256;
// The largest image decoded, on either side: at the greatest scale a picture
// is shown at (4) a larger one would still be drawn smaller than 256 pixels
// wide, so anything above only costs memory and time.
inline constexpr int max_image = 1024;

// Pixels as the window layer takes them: 0xAARRGGBB, premultiplied alpha,
// rows top to bottom.
struct Image {
    int width = 0;
    int height = 0;
    std::vector<std::uint32_t> pixels;
};

// Any PNG (palette, grey, 16-bit, transparency chunk) as premultiplied ARGB;
// images above max_image on a side are refused before they are decoded.
std::expected<Image, std::string> decode_png(std::span<const std::uint8_t> bytes);

// Area-averaged scaling, in premultiplied space so edges do not fringe.
Image resample(const Image& source, int width, int height);

// The cursor's size and hot spot in pixels at a scale: each side rounded
// (halves away from zero) and kept within 1..max_size, the hot spot rounded
// and kept on the image.
struct Geometry {
    int width = 1;
    int height = 1;
    int hot_x = 0;
    int hot_y = 0;
    friend bool operator==(const Geometry&, const Geometry&) = default;
};
Geometry geometry(const CursorShape& shape, double scale);

// The scale of a shape for a picture drawn `picture_width` pixels wide: the
// picture's width over the host screen's, within 0.5..4; 1 when the shape
// gives no screen width.
double scale_for(const CursorShape& shape, double picture_width);

// Window thread only. Nothing when the image cannot be decoded or the
// cursor cannot be made.
std::optional<Cursor> from_shape(const CursorShape& shape, double scale);
void destroy(Cursor cursor);

// The last shape of a window and the cursor built from it. Window thread only.
class HostCursor {
public:
    using Builder = std::function<std::optional<Cursor>(const CursorShape&, double)>;
    explicit HostCursor(Builder build = from_shape) : build_(std::move(build)) {}
    ~HostCursor() { drop(); }
    HostCursor(const HostCursor&) = delete;
    HostCursor& operator=(const HostCursor&) = delete;

    // Keeps the new shape and destroys the cursor of the old one; true for
    // the window's first shape.
    bool set_shape(CursorShape shape);
    const std::optional<CursorShape>& shape() const { return shape_; }

    // The cursor at this scale: the cached one while its scale is within
    // 0.01, else a new one in its place. A shape that could not be built is
    // not tried again until the next shape arrives.
    std::optional<Cursor> at(double scale);

    // Destroys the cached cursor (the size or dpi changed): the next `at` builds anew.
    void drop();

private:
    Builder build_;
    std::optional<CursorShape> shape_;
    std::optional<Cursor> cursor_;
    double scale_ = 0;
    bool failed_ = false;
};

}  // namespace vd_viewer::win::cursor
