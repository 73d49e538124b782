#pragma once
// Mouse cursors: the arrow, and cursors made from an image (an ARGB X cursor
// through Xcursor). SetCursor-style: set_cursor shows a cursor on the window
// under the pointer, normally from the WM_SETCURSOR handler.

#include "vd_platform/win/types.hpp"

#include <cstdint>
#include <expected>
#include <span>
#include <string>

namespace vd_platform::win {

struct Cursor {
    std::uint64_t id = 0;
    constexpr explicit operator bool() const { return id != 0; }
    friend constexpr bool operator==(Cursor, Cursor) = default;
};

// The pixels are 0xAARRGGBB with premultiplied alpha, rows top to bottom.
// Owning thread only; the cursor lives until destroy_cursor or the thread ends.
std::expected<Cursor, std::string> create_cursor(int width, int height, int hot_x, int hot_y,
                                                 std::span<const std::uint32_t> pixels);
bool destroy_cursor(Cursor cursor);
Cursor arrow_cursor();
// Shows the cursor over this thread's window under the pointer; gives the previous one.
Cursor set_cursor(Cursor cursor);

}  // namespace vd_platform::win
