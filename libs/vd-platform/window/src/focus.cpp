// Activation, the keyboard focus and the mouse capture.

#include "state.hpp"

namespace vd_platform::win {

using namespace detail;

namespace detail {

void pointer_over(ThreadState& ts, Hwnd hwnd) {
    ts.pointer_window = hwnd;
    if (ts.capture) return;  // as on Windows: no cursor requests while the mouse is captured
    send_message(hwnd, WM_SETCURSOR, static_cast<WParam>(hwnd.id), make_lparam(static_cast<int>(HTCLIENT), WM_MOUSEMOVE));
}

void activation_changed(ThreadState& ts, Hwnd top, bool active) {
    auto w = ts.find(top);
    if (!w || w->parent || w->kind == Kind::Menu) return;
    if (active) {
        if (ts.active == top) return;
        if (ts.active) activation_changed(ts, ts.active, false);
        ts.active = top;
        foreground = top.id;
        // While WM_ACTIVATE runs nothing has the focus, so a set_focus from
        // the handler is a real change; if the handler leaves it, the focus
        // returns to where it was when the window was last active.
        Hwnd remembered = w->focus;
        w->focus = {};
        send_message(top, WM_ACTIVATE, WA_ACTIVE, 0);
        if (ts.active == top && ts.get(top) && !w->focus) {
            w->focus = remembered && ts.get(remembered) ? remembered : top;
            send_message(w->focus, WM_SETFOCUS, 0, 0);
        }
    } else {
        if (ts.active != top) return;
        std::uint64_t me = top.id;
        foreground.compare_exchange_strong(me, 0);
        send_message(top, WM_ACTIVATE, WA_INACTIVE, 0);
        if (w->focus && ts.get(w->focus)) send_message(w->focus, WM_KILLFOCUS, 0, 0);
        if (ts.active == top) ts.active = {};
    }
}

void capture_lost(ThreadState& ts) {
    if (!ts.capture) return;
    Hwnd old = ts.capture;
    ts.capture = {};
    send_message(old, WM_CAPTURECHANGED, 0, 0);
}

}  // namespace detail

Hwnd set_focus(Hwnd hwnd) {
    auto* w = owned(hwnd);
    if (!w) return {};
    auto& t = ts();
    Hwnd top = t.top_of(hwnd);
    auto* topw = t.get(top);
    Hwnd old = topw->focus;
    if (old == hwnd) return old;
    topw->focus = hwnd;
    if (t.active != top) return {};
    if (old && t.get(old)) send_message(old, WM_KILLFOCUS, static_cast<WParam>(hwnd.id), 0);
    if (t.get(hwnd)) send_message(hwnd, WM_SETFOCUS, static_cast<WParam>(old.id), 0);
    return old;
}

Hwnd get_focus() {
    auto* t = ts_if_any();
    if (!t || !t->active) return {};
    auto* w = t->get(t->active);
    return w ? w->focus : Hwnd{};
}

Hwnd set_capture(Hwnd hwnd) {
    auto* w = owned(hwnd);
    if (!w) return {};
    auto& t = ts();
    Hwnd old = t.capture;
    if (old == hwnd) return old;
    t.capture = hwnd;
    t.native->capture_pointer(*w);
    if (old && t.get(old)) send_message(old, WM_CAPTURECHANGED, 0, static_cast<LParam>(hwnd.id));
    return old;
}

bool release_capture() {
    auto* t = ts_if_any();
    if (!t || !t->capture) return false;
    t->native->release_pointer();
    capture_lost(*t);
    return true;
}

Hwnd get_capture() {
    auto* t = ts_if_any();
    return t ? t->capture : Hwnd{};
}

bool set_foreground_window(Hwnd hwnd) {
    auto* w = owned(hwnd);
    if (!w || w->parent) return false;
    return ts().native->activate(*w);
}

Hwnd get_foreground_window() { return Hwnd{foreground.load()}; }

}  // namespace vd_platform::win
