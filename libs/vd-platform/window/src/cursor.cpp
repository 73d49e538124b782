/*
 * Keeps a table per thread from cursor handles to the backend's native cursors, so a handle is
 * meant for the thread that made it. Setting a cursor records it as current and shows it on the
 * window under the pointer. The arrow is created on first use and serves as the fallback.
 */
#include "state.hpp"

namespace vd_platform::win {

using namespace detail;

std::expected<Cursor, std::string> create_cursor(int width, int height, int hot_x, int hot_y,
                                                 std::span<const std::uint32_t> pixels) {
    auto& t = ts();
    auto made = t.native->make_cursor(width, height, hot_x, hot_y, pixels);
    if (!made) return std::unexpected(made.error());
    Cursor c{t.next_cursor++};
    t.cursors.emplace(c.id, *made);
    return c;
}

bool destroy_cursor(Cursor cursor) {
    auto* t = ts_if_any();
    if (!t || cursor == t->arrow_handle) return false;
    auto it = t->cursors.find(cursor.id);
    if (it == t->cursors.end()) return false;
    // Switches to the arrow before the native cursor is freed, so the current handle never names a
    // removed entry.
    if (t->current_cursor == cursor) set_cursor(arrow_cursor());
    t->native->free_cursor(it->second);
    t->cursors.erase(it);
    return true;
}

Cursor arrow_cursor() {
    auto& t = ts();
    if (!t.arrow_handle) {
        t.arrow_handle = Cursor{t.next_cursor++};
        t.cursors.emplace(t.arrow_handle.id, t.native->arrow());
    }
    return t.arrow_handle;
}

Cursor set_cursor(Cursor cursor) {
    auto& t = ts();
    if (!cursor) cursor = arrow_cursor();
    Cursor previous = t.current_cursor;
    auto it = t.cursors.find(cursor.id);
    // An unknown handle changes nothing, yet the return value looks the same as on success.
    if (it == t.cursors.end()) return previous;
    t.current_cursor = cursor;
    if (auto* w = t.get(t.pointer_window); w && w->shown_cursor != it->second) t.native->show_cursor(*w, it->second);
    return previous;
}

}  // namespace vd_platform::win
