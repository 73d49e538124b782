// A window's place, size, visibility, text and icon, its dpi and its coordinates.

#include "state.hpp"

#include <vd_base/log.hpp>

#include <algorithm>
#include <cmath>

namespace vd_platform::win {

using namespace detail;

namespace detail {

// Keeps each window's record in step with the native window behind it and tells the window
// procedure of changes. The public calls look the window up with owned and return a neutral value
// when that yields nothing; those that alter the native window go through the thread's native
// backend. Size changes meet in size_changed, which updates the rectangle and sends WM_SIZE,
// whether they come from move_window or from a backend event. Areas to repaint gather in one
// bounding rectangle per window, clipped to the client area, until validate_rect clears it.
void invalidate(WindowData& w, Rect area) {
    Rect client{0, 0, w.rect.width(), w.rect.height()};
    area.left = std::max(area.left, 0);
    area.top = std::max(area.top, 0);
    area.right = std::min(area.right, client.right);
    area.bottom = std::min(area.bottom, client.bottom);
    if (area.empty()) return;
    if (!w.invalid) {
        w.invalid = area;
        return;
    }
    // One rectangle stands for all damage, so distant areas also take in what lies between:
    // {0,0,10,10} and {50,50,60,60} become {0,0,60,60}.
    auto& r = *w.invalid;
    r = Rect{std::min(r.left, area.left), std::min(r.top, area.top), std::max(r.right, area.right),
             std::max(r.bottom, area.bottom)};
}

void size_changed(ThreadState& ts, Hwnd hwnd, int width, int height) {
    auto w = ts.find(hwnd);
    if (!w) return;
    // An unchanged size sends nothing, so a backend event that echoes a size already recorded
    // causes no second WM_SIZE.
    if (w->rect.width() == width && w->rect.height() == height) return;
    w->rect.right = w->rect.left + width;
    w->rect.bottom = w->rect.top + height;
    send_message(hwnd, WM_SIZE, SIZE_RESTORED, make_lparam(width, height));
}

void dpi_changed(ThreadState& ts, int dpi) {
    if (dpi <= 0 || dpi == ts.dpi) return;
    int old = ts.dpi;
    ts.dpi = dpi;
    // Handles are collected first and looked up again one by one, because a WM_DPICHANGED handler
    // may create or destroy windows while the loop runs.
    std::vector<Hwnd> tops;
    for (auto& [hwnd, w] : ts.windows) {
        if (!w->parent && w->kind == Kind::Plain) tops.push_back(hwnd);
    }
    for (Hwnd top : tops) {
        auto* w = ts.get(top);
        if (!w) continue;
        // The suggestion keeps the top left corner and scales the size: 800 wide going from 96 to
        // 144 dpi gives 1200. It is not applied here, and the pointer to it is good only during
        // the send.
        Rect suggested{w->rect.left, w->rect.top, w->rect.left + w->rect.width() * dpi / old,
                       w->rect.top + w->rect.height() * dpi / old};
        send_message(top, WM_DPICHANGED, make_wparam(static_cast<unsigned>(dpi), static_cast<unsigned>(dpi)),
                     reinterpret_cast<LParam>(&suggested));
    }
}

}  // namespace detail

bool invalidate_rect(Hwnd hwnd) {
    auto* w = owned(hwnd);
    if (!w) return false;
    invalidate(*w, Rect{0, 0, w->rect.width(), w->rect.height()});
    return true;
}

bool invalidate_rect(Hwnd hwnd, Rect area) {
    auto* w = owned(hwnd);
    if (!w) return false;
    invalidate(*w, area);
    return true;
}

bool validate_rect(Hwnd hwnd) {
    auto* w = owned(hwnd);
    if (!w) return false;
    w->invalid.reset();
    return true;
}

Rect get_client_rect(Hwnd hwnd) {
    auto* w = owned(hwnd);
    if (!w) return {};
    return Rect{0, 0, w->rect.width(), w->rect.height()};
}

bool move_window(Hwnd hwnd, Rect rect) {
    auto* w = owned(hwnd);
    if (!w) return false;
    rect.right = std::max(rect.right, rect.left + 1);
    rect.bottom = std::max(rect.bottom, rect.top + 1);
    // The backend must run before the record changes, since it compares the new corner with the
    // old one in w.rect.
    ts().native->move(*w, rect);
    int width = rect.width();
    int height = rect.height();
    w->rect.left = rect.left;
    w->rect.top = rect.top;
    // The old size stays in the record on purpose: size_changed compares against it, and would
    // send no WM_SIZE if the new size were already there.
    w->rect.right = rect.left + w->rect.width();
    w->rect.bottom = rect.top + w->rect.height();
    if (w->visible) invalidate(*w, Rect{0, 0, width, height});
    size_changed(ts(), hwnd, width, height);
    return true;
}

bool set_window_size(Hwnd hwnd, int width, int height) {
    auto* w = owned(hwnd);
    if (!w) return false;
    return move_window(hwnd, Rect{w->rect.left, w->rect.top, w->rect.left + width, w->rect.top + height});
}

bool show_window(Hwnd hwnd, Show how) {
    auto* w = owned(hwnd);
    if (!w) return false;
    bool was = w->visible;
    auto& t = ts();
    if (how == Show::Hide && t.capture && within(t, t.capture, hwnd)) {
        // A hidden window can hold no pointer grab.
        release_capture();
    }
    // The visible flag is updated after this call because the backend reads the old value to
    // choose how to minimize.
    t.native->show(*w, how);
    bool now_visible = how != Show::Hide;  // an iconic window stays shown, as on Windows
    w->visible = now_visible;
    if (now_visible && !was) invalidate(*w, Rect{0, 0, w->rect.width(), w->rect.height()});
    if (was != now_visible) send_message(hwnd, WM_SHOWWINDOW, now_visible ? 1 : 0, 0);
    return true;
}

bool is_window_visible(Hwnd hwnd) {
    auto* w = owned(hwnd);
    return w && shown_with_ancestors(ts(), *w);
}

bool is_iconic(Hwnd hwnd) {
    auto* w = owned(hwnd);
    return w && !w->parent && ts().native->is_iconic(*w);
}

bool set_window_text(Hwnd hwnd, std::string_view utf8) {
    auto* w = owned(hwnd);
    if (!w) return false;
    w->text = std::string{utf8};
    if (!w->parent) ts().native->set_title(*w);
    if (w->kind == Kind::Button) invalidate(*w, Rect{0, 0, w->rect.width(), w->rect.height()});
    return true;
}

std::string get_window_text(Hwnd hwnd) {
    auto* w = owned(hwnd);
    return w ? w->text : std::string{};
}

bool set_window_icon(Hwnd hwnd, std::span<const IconImage> sizes) {
    auto* w = owned(hwnd);
    if (!w || w->parent) return false;
    ts().native->set_icon(*w, sizes);
    return true;
}

bool set_min_size(Hwnd hwnd, int width, int height) {
    auto* w = owned(hwnd);
    if (!w || w->parent) return false;
    ts().native->set_min_size(*w, width, height);
    return true;
}

int get_dpi_for_window(Hwnd hwnd) {
    auto* t = ts_if_any();
    if (!t || !t->get(hwnd)) return 96;
    return t->dpi;
}

// Takes the dpi from the first line that starts with the key, so "Xft.dpi:\t144" gives 144. A
// value that is no number or lies outside 24 to 2400 gives 96 without looking at later lines.
int dpi_from_resources(std::string_view resources) {
    constexpr std::string_view key = "Xft.dpi:";
    std::size_t pos = 0;
    while (pos < resources.size()) {
        auto end = resources.find('\n', pos);
        if (end == std::string_view::npos) end = resources.size();
        auto line = resources.substr(pos, end - pos);
        pos = end + 1;
        if (!line.starts_with(key)) continue;
        auto value = line.substr(key.size());
        // strtod needs a terminated string, which a view into the middle of the resources is not.
        std::string text{value};
        char* stop = nullptr;
        double dpi = std::strtod(text.c_str(), &stop);
        if (stop == text.c_str() || !std::isfinite(dpi) || dpi < 24 || dpi > 2400) return 96;
        return static_cast<int>(std::lround(dpi));
    }
    return 96;
}

Point get_cursor_pos() { return ts().native->pointer(); }

Point client_to_screen(Hwnd hwnd, Point p) {
    auto* w = owned(hwnd);
    if (!w) return p;
    // The backend is asked for the origin because a child's rectangle is relative to its parent,
    // not to the screen.
    Point o = ts().native->origin(*w);
    return Point{p.x + o.x, p.y + o.y};
}

Point screen_to_client(Hwnd hwnd, Point p) {
    auto* w = owned(hwnd);
    if (!w) return p;
    Point o = ts().native->origin(*w);
    return Point{p.x - o.x, p.y - o.y};
}

std::uint64_t native_window(Hwnd hwnd) {
    auto* w = owned(hwnd);
    return w ? w->native : 0;
}

std::string native_display() { return ts().native->display_name(); }

}  // namespace vd_platform::win
