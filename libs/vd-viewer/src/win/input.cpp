// The screen child's input: pointer, buttons, wheel and keys to input events,
// the pending-key tail's timer, releasing what is held, and the cursor.

#include "vd_viewer/win/input.hpp"

#include "vd_viewer/win/cursor.hpp"
#include "vd_viewer/win/window.hpp"

#include <vd_base/log.hpp>
#include <vd_input_win/key_name.hpp>
#include <vd_platform/win/cursor.hpp>
#include <vd_platform/win/window.hpp>

#include <algorithm>
#include <cmath>

namespace vd_viewer::win::input {

namespace pw = vd_platform::win;
using E = InputEvent;

namespace {

// X has no wheel setting of its own; Windows' default is three lines a notch.
constexpr int wheel_lines = 3;

struct ButtonOf {
    std::uint8_t bit = 0;
    MouseButton button = MouseButton::left();
};

std::optional<ButtonOf> button_of(std::uint32_t message, pw::WParam wparam) {
    switch (message) {
        case pw::WM_LBUTTONDOWN:
        case pw::WM_LBUTTONUP: return ButtonOf{1, MouseButton::left()};
        case pw::WM_RBUTTONDOWN:
        case pw::WM_RBUTTONUP: return ButtonOf{2, MouseButton::right()};
        case pw::WM_MBUTTONDOWN:
        case pw::WM_MBUTTONUP: return ButtonOf{4, MouseButton::middle()};
        case pw::WM_XBUTTONDOWN:
        case pw::WM_XBUTTONUP:
            return pw::xbutton(wparam) == pw::XBUTTON1 ? ButtonOf{8, MouseButton::other(3)} : ButtonOf{16, MouseButton::other(4)};
        default: return std::nullopt;
    }
}

bool is_down(std::uint32_t message) {
    return message == pw::WM_LBUTTONDOWN || message == pw::WM_RBUTTONDOWN || message == pw::WM_MBUTTONDOWN ||
           message == pw::WM_XBUTTONDOWN;
}

bool live(const Window& w) { return w.shared->session_live.load(); }

pw::Point cursor_in(const Window& w) { return pw::screen_to_client(w.screen, pw::get_cursor_pos()); }

void release_capture_of(const Window& w) {
    if (pw::get_capture() == w.screen) pw::release_capture();
}

void pointer_message(Window& w, std::uint32_t message, pw::WParam wparam, pw::LParam lparam) {
    const PictureRect rect = picture_rect(w);
    const Mapped m = map_point(rect, pw::x_from_lparam(lparam), pw::y_from_lparam(lparam));
    auto& in = w.input;
    if (message == pw::WM_MOUSEMOVE) {
        if (in.buttons == 0 && !m.inside) return;
        in.pointer = Pointer{m.x, m.y};
        push_event(w, E{E::MouseMove{m.x, m.y}});
        return;
    }
    auto b = button_of(message, wparam);
    if (!b) return;
    in.pointer = Pointer{m.x, m.y};
    if (is_down(message)) {
        if (!m.inside) return;
        const bool none_before = in.buttons == 0;
        in.buttons |= b->bit;
        if (none_before) pw::set_capture(w.screen);
        push_event(w, E{E::MouseDown{b->button, m.x, m.y}});
        return;
    }
    const bool was_held = (in.buttons & b->bit) != 0;
    in.buttons &= static_cast<std::uint8_t>(~b->bit);
    if (!was_held) return;
    push_event(w, E{E::MouseUp{b->button, m.x, m.y}});
    if (in.buttons == 0) release_capture_of(w);
}

void key_message(Window& w, std::uint32_t message, pw::WParam wparam, pw::LParam lparam) {
    const std::uint16_t scan = pw::scan_from_lparam(lparam);
    const auto vk = static_cast<std::uint32_t>(wparam);
    const bool down = message == pw::WM_KEYDOWN || message == pw::WM_SYSKEYDOWN;
    // The X server sends AltGr as one key (the right Alt): unlike Windows it
    // synthesises no left Ctrl ahead of it, so there is none to drop here.
    auto name = vd_input_win::key_name(scan, vk);
    if (!name) return;
    if (vk == pw::VK_SNAPSHOT) {
        // Only Print Screen's release reaches a window.
        if (!down) {
            send_key(w, *name, true);
            send_key(w, *name, false);
        }
        return;
    }
    send_key(w, *name, down);
}

void focus_lost(Window& w) {
    auto events = take_held(w.input);
    release_capture_of(w);
    if (events.empty()) return;
    vd_base::log::debug(log_target, "{}: releasing {} key(s)/button(s)", "focus left", events.size());
    for (auto& e : events) push_event(w, std::move(e));
}

void capture_lost(Window& w) {
    auto& in = w.input;
    const std::uint8_t held = std::exchange(in.buttons, 0);
    for (const auto& b : BUTTONS) {
        if (held & b.bit) push_event(w, E{E::MouseUp{b.button, in.pointer.x, in.pointer.y}});
    }
}

void choose_cursor(Window& w) {
    const PictureRect rect = picture_rect(w);
    const pw::Point p = cursor_in(w);
    const Mapped m = map_point(rect, p.x, p.y);
    if (w.session.is_connected() && w.host_cursor.shape() && m.inside) {
        if (auto c = w.host_cursor.at(cursor::scale_for(*w.host_cursor.shape(), rect.w))) {
            pw::set_cursor(*c);
            return;
        }
    }
    pw::set_cursor(pw::arrow_cursor());
}

}  // namespace

void InputState::clear() {
    held_keys.clear();
    tail.clear();
    // Forget first: losing the capture below must find no button to release.
    const bool captured = buttons != 0;
    buttons = 0;
    if (captured) pw::release_capture();
}

std::vector<InputEvent> take_held(InputState& in) {
    auto events = in.held_keys.release_all();
    const std::uint8_t held = std::exchange(in.buttons, 0);
    for (const auto& b : BUTTONS) {
        if (held & b.bit) events.push_back(E{E::MouseUp{b.button, in.pointer.x, in.pointer.y}});
    }
    return events;
}

PictureRect picture_rect(const Window& w) {
    const pw::Rect client = pw::get_client_rect(w.screen);
    double fw = 0;
    double fh = 0;
    {
        std::lock_guard lock{w.shared->picture_mutex};
        fw = w.shared->picture_width;
        fh = w.shared->picture_height;
    }
    return vd_media::letterbox(fw, fh, client.width(), client.height());
}

Mapped map_point(const PictureRect& r, double px, double py) {
    if (!(r.w > 0) || !(r.h > 0)) return Mapped{};
    const bool inside = px >= r.x && py >= r.y && px < r.x + r.w && py < r.y + r.h;
    return Mapped{std::clamp((px - r.x) / r.w, 0.0, 1.0), std::clamp((py - r.y) / r.h, 0.0, 1.0), inside};
}

double wheel_amount(int lines, int delta) {
    if (lines > 100) lines = 10;  // a page a notch (WHEEL_PAGESCROLL included)
    return lines * (delta / 120.0) * 16;
}

void send_input(Shared& shared, const InputEvent& event) {
    shared.with_session([&](const vd_session::SessionHandle& s) { s.send_input(event); });
}

void push_event(Window& w, InputEvent event) {
    w.thread.check();
    auto due = w.input.tail.push(std::move(event), pw::now(), w.input.mic_sending);
    schedule_tail(w, std::move(due));
}

void schedule_tail(Window& w, std::vector<InputEvent> events) {
    for (const auto& e : events) send_input(*w.shared, e);
    if (auto next = w.input.tail.next_due()) {
        auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(*next - pw::now()).count();
        ms = std::clamp<long long>(ms, 1, 0xFFFF'FFFFLL);
        pw::set_timer(w.hwnd, timer::pending_keys, std::chrono::milliseconds{ms});
    }
}

void send_key(Window& w, std::string_view name, bool down) {
    w.thread.check();
    if (!live(w)) return;
    if (!down && !w.input.held_keys.contains(name)) return;
    for (auto& e : w.input.held_keys.key(name, down)) push_event(w, std::move(e));
}

void wheel(Window& w, std::uint32_t message, pw::WParam wparam) {
    if (!live(w)) return;
    const pw::Point p = cursor_in(w);
    const PictureRect rect = picture_rect(w);
    if (!(rect.w > 0) || !(rect.h > 0) || !map_point(rect, p.x, p.y).inside) return;
    const double amount = wheel_amount(wheel_lines, pw::wheel_delta(wparam));
    if (amount == 0) return;
    if (message == pw::WM_MOUSEHWHEEL) {
        push_event(w, E{E::Wheel{amount, 0}});
    } else {
        push_event(w, E{E::Wheel{0, -amount}});  // away from the user scrolls up
    }
}

std::optional<pw::LResult> screen_message(Window& w, std::uint32_t message, pw::WParam wparam, pw::LParam lparam) {
    w.thread.check();
    switch (message) {
        case pw::WM_SIZE:
            w.host_cursor.drop();
            pw::set_timer(w.hwnd, timer::view_size, std::chrono::milliseconds{300});
            return std::nullopt;
        case pw::WM_KEYDOWN:
        case pw::WM_KEYUP:
        case pw::WM_SYSKEYDOWN:
        case pw::WM_SYSKEYUP:
            if (!live(w)) return std::nullopt;
            key_message(w, message, wparam, lparam);
            return 0;
        case pw::WM_KILLFOCUS:
            focus_lost(w);
            return std::nullopt;
        case pw::WM_SETCURSOR:
            if (pw::loword(static_cast<std::uintptr_t>(lparam)) != static_cast<unsigned>(pw::HTCLIENT)) return std::nullopt;
            choose_cursor(w);
            return 1;
        case pw::WM_MOUSEMOVE:
        case pw::WM_LBUTTONDOWN:
        case pw::WM_LBUTTONUP:
        case pw::WM_RBUTTONDOWN:
        case pw::WM_RBUTTONUP:
        case pw::WM_MBUTTONDOWN:
        case pw::WM_MBUTTONUP:
        case pw::WM_XBUTTONDOWN:
        case pw::WM_XBUTTONUP:
            if (live(w)) pointer_message(w, message, wparam, lparam);
            return (message == pw::WM_XBUTTONDOWN || message == pw::WM_XBUTTONUP) ? 1 : 0;
        case pw::WM_MOUSEWHEEL:
        case pw::WM_MOUSEHWHEEL:
            wheel(w, message, wparam);
            return 0;
        case pw::WM_CAPTURECHANGED:
            capture_lost(w);
            return std::nullopt;
        default:
            return std::nullopt;
    }
}

void refresh_cursor(Window& w) {
    if (!pw::is_window_visible(w.screen)) return;
    const pw::Point p = cursor_in(w);
    if (!pw::get_client_rect(w.screen).contains(p)) return;
    choose_cursor(w);
}

void on_tail_timer(Window& w) { schedule_tail(w, w.input.tail.due(pw::now())); }

void on_destroy(Window& w) {
    w.thread.check();
    // Releases the tail still holds back would otherwise leave keys down on the host.
    auto waiting = w.input.tail.due(vd_base::Instant::max());
    for (const auto& e : waiting) send_input(*w.shared, e);
    for (const auto& e : take_held(w.input)) send_input(*w.shared, e);
    w.keyboard_hook = {};
}

}  // namespace vd_viewer::win::input
