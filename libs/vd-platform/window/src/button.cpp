// The push button the layer draws itself: a flat face that lights up under
// the pointer and darkens while pressed; a click (press and release on it)
// reports WM_COMMAND to the parent, as a Windows button does.

#include "state.hpp"

namespace vd_platform::win::detail {

namespace {

struct Look {
    Rgb face;
    Rgb border;
};

constexpr Look normal{{225, 225, 225}, {173, 173, 173}};
constexpr Look hot{{229, 241, 251}, {0, 120, 215}};
constexpr Look pressed{{204, 228, 247}, {0, 84, 153}};
constexpr Rgb label{0, 0, 0};

void paint(Hwnd hwnd, WindowData& w) {
    Paint p{hwnd};
    if (!p.ok()) return;
    // The pressed look needs both flags: dragging off a held button clears hot but not pressed, so
    // it falls back to the hot look, which shows that letting go there will not click.
    const Look& look = w.pressed && w.hot ? pressed : (w.hot || w.pressed) ? hot : normal;
    Rect r = p.client();
    p.fill_rect(r, look.border);
    // The border is what stays visible of the full fill once the face covers all but one pixel on
    // each side.
    p.fill_rect(Rect{r.left + 1, r.top + 1, r.right - 1, r.bottom - 1}, look.face);
    p.draw_text(w.text, Rect{r.left + 2, r.top, r.right - 2, r.bottom}, w.font, label,
                DT_CENTER | DT_VCENTER | DT_SINGLELINE | DT_END_ELLIPSIS);
}

}  // namespace

LResult button_proc(Hwnd hwnd, std::uint32_t message, WParam wparam, LParam lparam) {
    auto* t = ts_if_any();
    auto w = t ? t->find(hwnd) : nullptr;
    if (!w) return 0;
    Point at{x_from_lparam(lparam), y_from_lparam(lparam)};
    Rect client{0, 0, w->rect.width(), w->rect.height()};
    switch (message) {
        case WM_PAINT:
            paint(hwnd, *w);
            return 0;
        case WM_MOUSEMOVE:
            // Repaints only when the pointer crosses the edge. The right and bottom edges are
            // outside: on a button 80 wide, x = 79 is hot and x = 80 is not.
            if (bool inside = client.contains(at); inside != w->hot) {
                w->hot = inside;
                invalidate_rect(hwnd);
            }
            return 0;
        case WM_MOUSELEAVE:
            if (w->hot && !w->pressed) {
                w->hot = false;
                invalidate_rect(hwnd);
            }
            return 0;
        case WM_LBUTTONDOWN:
            w->pressed = true;
            w->hot = true;
            set_capture(hwnd);
            invalidate_rect(hwnd);
            return 0;
        case WM_LBUTTONUP: {
            // Decided before pressed is cleared. Clearing it ahead of release_capture matters too,
            // since that sends WM_CAPTURECHANGED back into this procedure at once, where a press
            // still set would count as cancelled.
            bool clicked = w->pressed && client.contains(at);
            w->pressed = false;
            w->hot = client.contains(at);
            if (get_capture() == hwnd) release_capture();
            invalidate_rect(hwnd);
            if (clicked && w->parent) {
                // Comes last because the parent's handler runs inside this call and may destroy
                // the button.
                send_message(w->parent, WM_COMMAND, make_wparam(static_cast<unsigned>(w->control_id), BN_CLICKED),
                             static_cast<LParam>(hwnd.id));
            }
            return 0;
        }
        case WM_CAPTURECHANGED:
            // Losing the capture in mid-press cancels the click: a later WM_LBUTTONUP finds
            // pressed false.
            if (w->pressed) {
                w->pressed = false;
                invalidate_rect(hwnd);
            }
            return 0;
        default:
            return def_window_proc(hwnd, message, wparam, lparam);
    }
}

}  // namespace vd_platform::win::detail
