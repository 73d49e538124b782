// The session window's procedure, its painting and its bar, and the screen
// child's procedure.

#include "vd_viewer/win/window.hpp"

#include "vd_viewer/log.hpp"
#include "vd_viewer/win/displays.hpp"

#include <vd_platform/win/menu.hpp>
#include <vd_platform/win/paint.hpp>
#include <vd_platform/win/window.hpp>

#include <algorithm>

namespace vd_viewer::win {

namespace pw = vd_platform::win;
using pw::Hwnd;
using pw::LParam;
using pw::LResult;
using pw::WParam;

namespace {

thread_local std::shared_ptr<Window> slot;

}  // namespace

void set_window_state(std::shared_ptr<Window> window) { slot = std::move(window); }
std::shared_ptr<Window> window_state() { return slot; }
std::shared_ptr<Window> take_window_state() { return std::exchange(slot, nullptr); }

void layout(Window& w) {
    w.thread.check();
    const pw::Rect client = pw::get_client_rect(w.hwnd);
    const int width = client.width();
    const int height = client.height();
    const int raw = pw::get_dpi_for_window(w.hwnd);
    const int d = std::max(raw, 96);
    if (d != w.dpi) {
        pw::set_window_font(w.button, pw::Font{"Segoe UI", d * 14 / 96, 400});
        // The window manager keeps the window no smaller than this, as
        // WM_GETMINMAXINFO's track size does on Windows.
        pw::set_min_size(w.hwnd, 5 * raw, 328 * raw / 96);
        w.dpi = d;
    }
    const int bar = bar_height(raw);
    pw::move_window(w.screen, pw::Rect{0, bar, width, bar + std::max(height - bar, 0)});
    const int bw = d * 120 / 96;
    const int bh = d / 3;
    const int x = (width - bw) / 2;
    const int y = bar + d * 20 / 96 + (height - bar) / 2;
    pw::move_window(w.button, pw::Rect{x, y, x + bw, y + bh});
    pw::invalidate_rect(w.hwnd);
}

std::vector<TitleItem> Window::items() const {
    return TitleBar::layout(pw::get_client_rect(hwnd).right, pw::get_dpi_for_window(hwnd), displays.list().size());
}

GlyphState Window::glyph_state() const {
    GlyphState g;
    g.system_keys = shared->system_keys.load();
    g.sound_muted = sound.muted(shared->session_live.load());
    g.sound_playing = sound.playing();
    g.mic_sending = mic.enabled;
    g.mic_problem = mic::status_text(*this).has_value();
    g.capture_running = mic.capturing();
    g.level = mic.level;
    return g;
}

void Window::paint() {
    thread.check();
    const std::string line = status_line();
    const CentreMessage centre = centre_message();
    const auto bar_items = items();
    pw::Paint p{hwnd};
    if (!p.ok()) return;
    const pw::Rect client = p.client();
    const int w = client.width();
    const int h = client.height();
    const int m = std::max(pw::get_dpi_for_window(hwnd), 96);
    const int bar = bar_height(m);
    p.fill_rect(pw::Rect{0, 0, w, bar}, colour::bar);
    if (!pw::is_window_visible(screen)) p.fill_rect(pw::Rect{0, bar, w, h}, colour::no_picture);

    const pw::Font status_font{"Segoe UI", m / 8, 400};
    const int left_edge = bar_items.empty() ? w : bar_items.front().rect.left;
    p.draw_text(line, pw::Rect{m * 10 / 96, 0, left_edge - m * 10 / 96, bar}, status_font, colour::status,
                pw::DT_SINGLELINE | pw::DT_VCENTER | pw::DT_END_ELLIPSIS);
    if (!centre.text.empty()) {
        const pw::Font centre_font{"Segoe UI", m * 15 / 96, 400};
        const int mid = bar + (h - bar) / 2;
        p.draw_text(centre.text, pw::Rect{m * 40 / 96, mid - m * 60 / 96, w - m * 40 / 96, mid + m * 10 / 96},
                    centre_font, colour::centre, pw::DT_CENTER | pw::DT_WORDBREAK);
    }
    const pw::Font large = glyph_font(m / 6);
    const pw::Font small = glyph_font(m * 9 / 96);
    const GlyphState state = glyph_state();
    for (const auto& it : bar_items) {
        draw_glyph(p, it.kind == item::mic_menu ? small : large, glyph_for(it.kind, state), it.rect);
    }
}

void Window::click(int x, int y) {
    thread.check();
    const auto bar_items = items();
    const TitleItem hit = TitleBar::hit_test(bar_items, x, y);
    switch (hit.kind) {
        case item::display:
            pw::track_popup_menu(display_menu(displays.list(), displays.current()),
                                 pw::client_to_screen(hwnd, {hit.rect.left, hit.rect.bottom}), hwnd);
            break;
        case item::system_keys:
            system_command(sys_system_keys);
            break;
        case item::sound:
            toggle_host_sound();
            break;
        case item::mic:
            mic::toggle(*this, !mic.enabled, std::nullopt);
            break;
        case item::mic_menu: {
            // Under the microphone glyph, which sits left of the chevron.
            auto glyph = std::find_if(bar_items.begin(), bar_items.end(), [](const TitleItem& t) { return t.kind == item::mic; });
            mic::show_menu(*this, glyph != bar_items.end() ? glyph->rect.left : hit.rect.left, hit.rect.bottom);
            break;
        }
        default:
            break;
    }
}

void Window::system_command(int id) {
    thread.check();
    if (id == sys_system_keys) {
        input::toggle_system_keys(*this);
    } else if (id == sys_reconnect) {
        reconnect(ReconnectReason::UserAsked);
    }
}

void Window::toggle_host_sound() {
    thread.check();
    const bool on = sound.toggle();
    log_line(std::string{"sound: "} + (on ? "on" : "muted"));
    if (on && sound.would_echo()) {
        log_line("sound: " + shared->name() + " is this PC: its sound isn't played again here (it would echo)");
    }
    sound::apply(*this);
    (*callback)({SessionWindowEvent::HostSound{on}});
}

void Window::destroyed() {
    thread.check();
    input::on_destroy(*this);
    network_.reset();
    sound::stop(*this);
    mic::stop(*this);
    mic.watch.reset();
    clipboard.end_session();
    std::optional<vd_session::SessionHandle> session;
    {
        std::lock_guard lock{shared->session_mutex};
        session = std::move(shared->session);
        shared->session.reset();
    }
    if (session) session->close();
    session.reset();
    shared->session_live = false;
    // Before the native windows go: the decode thread draws into the screen window.
    decode_thread_.stop();
    host_cursor.drop();
    log_line("session window for " + shared->name() + " closed");
    shared->window_open = false;
    (*callback)({SessionWindowEvent::Closed{id}});
    pw::post_quit_message(0);
}

LResult session_wnd_proc(Hwnd hwnd, std::uint32_t message, WParam wparam, LParam lparam) {
    auto w = window_state();
    if (!w || hwnd != w->hwnd) return pw::def_window_proc(hwnd, message, wparam, lparam);
    switch (message) {
        case pw::WM_DESTROY:
            w->destroyed();
            return 0;
        case pw::WM_SIZE:
            layout(*w);
            break;
        case pw::WM_ACTIVATE:
            w->active = pw::loword(wparam) != pw::WA_INACTIVE;
            if (w->active) {
                pw::set_focus(w->screen);
                w->clipboard.window_activated();
            }
            input::update_hook(*w);
            break;
        case pw::WM_SETFOCUS:
            pw::set_focus(w->screen);
            return 0;
        case pw::WM_PAINT:
            w->paint();
            return 0;
        case pw::WM_COMMAND: {
            if (wparam == reconnect_button_id) {
                w->reconnect(ReconnectReason::UserAsked);
                return 0;
            }
            const unsigned id = pw::loword(wparam);
            if (id == sys_system_keys || id == sys_reconnect) w->system_command(static_cast<int>(id));
            if (id >= 1000) displays::choose(w->displays, *w->shared, id - 1000);
            if (id >= 500 && id < 1000) mic::choose_device(*w, id);
            return 0;
        }
        case pw::WM_SYSCOMMAND: {
            const auto cmd = wparam & 0xFFF0u;
            if (cmd == sys_system_keys || cmd == sys_reconnect) {
                w->system_command(static_cast<int>(cmd));
                return 0;
            }
            break;
        }
        case pw::WM_TIMER:
            pw::kill_timer(hwnd, wparam);
            if (wparam == timer::reconnect) w->on_reconnect_timer();
            if (wparam == timer::view_size) w->send_view_size();
            if (wparam == timer::pending_keys) input::on_tail_timer(*w);
            if (wparam == timer::keyboard_grab) input::update_hook(*w);
            if (wparam == timer::mic) mic::tick(*w);
            return 0;
        case pw::WM_LBUTTONUP:
            w->click(pw::x_from_lparam(lparam), pw::y_from_lparam(lparam));
            return 0;
        case pw::WM_RBUTTONUP:
            if (pw::y_from_lparam(lparam) < bar_height(pw::get_dpi_for_window(hwnd))) {
                pw::track_popup_menu(system_menu(w->shared->system_keys.load()),
                                     pw::client_to_screen(hwnd, {pw::x_from_lparam(lparam), pw::y_from_lparam(lparam)}),
                                     hwnd);
            }
            return 0;
        case pw::WM_MOUSEWHEEL:
        case pw::WM_MOUSEHWHEEL:
            input::wheel(*w, message, wparam);
            return 0;
        case pw::WM_POWERBROADCAST:
            if (wparam == pw::PBT_APMRESUMEAUTOMATIC) w->reconnect(ReconnectReason::Woke);
            break;
        case pw::WM_DPICHANGED: {
            if (const auto* suggested = reinterpret_cast<const pw::Rect*>(lparam)) pw::move_window(hwnd, *suggested);
            w->host_cursor.drop();
            layout(*w);
            return 0;
        }
        case WM_WINDOW_EVENTS:
            w->drain_events();
            return 0;
        case WM_HOOK_KEYS:
            input::on_hooked_keys(*w);
            return 0;
        case pw::WM_KEYBOARD_FREED:
            input::update_hook(*w);
            return 0;
        default:
            break;
    }
    return pw::def_window_proc(hwnd, message, wparam, lparam);
}

LResult screen_wnd_proc(Hwnd hwnd, std::uint32_t message, WParam wparam, LParam lparam) {
    auto w = window_state();
    if (!w || hwnd != w->screen) return pw::def_window_proc(hwnd, message, wparam, lparam);
    if (auto handled = input::screen_message(*w, message, wparam, lparam)) return *handled;
    switch (message) {
        case pw::WM_PAINT:
            // The decode thread draws the picture; it is asked to draw it again.
            pw::validate_rect(hwnd);
            (void)w->decode.send({decode::DecodeCommand::Redraw{}});
            return 0;
        case pw::WM_SIZE:
            (void)w->decode.send({decode::DecodeCommand::Redraw{}});
            break;
        default:
            break;
    }
    return pw::def_window_proc(hwnd, message, wparam, lparam);
}

}  // namespace vd_viewer::win
