#include "canvas.hpp"
#include "state.hpp"

#include <vd_base/log.hpp>

#include <algorithm>

namespace vd_platform::win {

namespace detail {

struct MenuState {
    Menu menu;
    MenuLayout layout;
    int dpi = 96;
    int hot = -1;
    bool done = false;
    int chosen = 0;
};

namespace {

constexpr Rgb menu_face{249, 249, 249};
constexpr Rgb menu_border{160, 160, 160};
constexpr Rgb menu_hot{204, 232, 255};
constexpr Rgb menu_text{0, 0, 0};
constexpr Rgb menu_grayed{109, 109, 109};
constexpr Rgb menu_separator{215, 215, 215};

Font menu_font(int dpi) { return Font{"Segoe UI", std::max(1, 12 * dpi / 96), 400}; }

bool choosable(const MenuItem& item) { return !item.separator && !item.grayed && item.id != 0; }

int item_at(const MenuState& st, Point p) {
    for (std::size_t i = 0; i < st.layout.items.size(); ++i) {
        if (st.layout.items[i].contains(p)) return static_cast<int>(i);
    }
    return -1;
}

void move_hot(MenuState& st, int step) {
    int n = static_cast<int>(st.menu.items.size());
    if (n == 0) return;
    int i = st.hot;
    for (int k = 0; k < n; ++k) {
        i = i < 0 ? (step > 0 ? 0 : n - 1) : (i + step + n) % n;
        if (choosable(st.menu.items[static_cast<std::size_t>(i)])) {
            st.hot = i;
            return;
        }
    }
}

void paint(Hwnd hwnd, const MenuState& st) {
    Paint p{hwnd};
    if (!p.ok()) return;
    int d = st.dpi;
    Rect r = p.client();
    p.fill_rect(r, menu_border);
    p.fill_rect(Rect{1, 1, r.right - 1, r.bottom - 1}, menu_face);
    Font font = menu_font(d);
    int check = 28 * d / 96;
    int pad = 24 * d / 96;
    cairo_t* cr = detail::cairo_of(p.impl());
    for (std::size_t i = 0; i < st.menu.items.size(); ++i) {
        const auto& item = st.menu.items[i];
        Rect ir = st.layout.items[i];
        if (item.separator) {
            int y = (ir.top + ir.bottom) / 2;
            p.fill_rect(Rect{ir.left + check, y, ir.right - 4 * d / 96, y + std::max(1, d / 96)}, menu_separator);
            continue;
        }
        if (static_cast<int>(i) == st.hot && choosable(item)) {
            p.fill_rect(Rect{ir.left + 2, ir.top, ir.right - 2, ir.bottom}, menu_hot);
        }
        Rgb colour = item.grayed ? menu_grayed : menu_text;
        if (item.checked) {
            // A tick drawn as a stroke, so it needs no symbol font.
            double cx = ir.left + check / 2.0;
            double cy = (ir.top + ir.bottom) / 2.0;
            double s = d / 96.0;
            cairo_save(cr);
            cairo_set_source_rgb(cr, colour.r / 255.0, colour.g / 255.0, colour.b / 255.0);
            cairo_set_line_width(cr, 1.5 * s);
            cairo_move_to(cr, cx - 4.5 * s, cy);
            cairo_line_to(cr, cx - 1.5 * s, cy + 3.5 * s);
            cairo_line_to(cr, cx + 5 * s, cy - 4 * s);
            cairo_stroke(cr);
            cairo_restore(cr);
        }
        p.draw_text(item.text, Rect{ir.left + check, ir.top, ir.right - pad, ir.bottom}, font, colour,
                    DT_LEFT | DT_VCENTER | DT_SINGLELINE | DT_END_ELLIPSIS);
    }
}

}  // namespace

LResult menu_proc(Hwnd hwnd, std::uint32_t message, WParam wparam, LParam lparam) {
    auto* t = ts_if_any();
    auto* w = t ? t->get(hwnd) : nullptr;
    if (!w || !w->menu) return def_window_proc(hwnd, message, wparam, lparam);
    MenuState& st = *w->menu;
    Point at{x_from_lparam(lparam), y_from_lparam(lparam)};
    Rect client{0, 0, w->rect.width(), w->rect.height()};
    switch (message) {
        case WM_PAINT:
            paint(hwnd, st);
            return 0;
        case WM_MOUSEMOVE: {
            int i = item_at(st, at);
            if (i >= 0 && !choosable(st.menu.items[static_cast<std::size_t>(i)])) i = -1;
            if (i != st.hot) {
                st.hot = i;
                invalidate_rect(hwnd);
            }
            return 0;
        }
        case WM_LBUTTONDOWN:
        case WM_RBUTTONDOWN:
        case WM_MBUTTONDOWN:
        case WM_XBUTTONDOWN:
            if (!client.contains(at)) st.done = true;  // a click elsewhere dismisses the menu
            return message == WM_XBUTTONDOWN ? 1 : 0;
        case WM_LBUTTONUP: {
            int i = item_at(st, at);
            if (i >= 0 && choosable(st.menu.items[static_cast<std::size_t>(i)])) {
                st.chosen = st.menu.items[static_cast<std::size_t>(i)].id;
                st.done = true;
            }
            return 0;
        }
        case WM_KEYDOWN:
        case WM_SYSKEYDOWN:
            switch (scan_from_lparam(lparam)) {
                case 0x01: st.done = true; break;  // Escape
                case 0x148: move_hot(st, -1); invalidate_rect(hwnd); break;
                case 0x150: move_hot(st, +1); invalidate_rect(hwnd); break;
                case 0x1C:
                case 0x11C:
                    if (st.hot >= 0) {
                        st.chosen = st.menu.items[static_cast<std::size_t>(st.hot)].id;
                        st.done = true;
                    }
                    break;
                default: break;
            }
            return 0;
        default:
            return def_window_proc(hwnd, message, wparam, lparam);
    }
}

}  // namespace detail

using namespace detail;

MenuLayout layout_menu(const Menu& menu, int dpi) {
    dpi = std::max(dpi, 96);
    MenuLayout out;
    Font font = menu_font(dpi);
    int item_h = 22 * dpi / 96;
    int sep_h = 9 * dpi / 96;
    int edge = 3 * dpi / 96;
    int text_w = 0;
    for (auto& item : menu.items) {
        if (!item.separator) text_w = std::max(text_w, measure_text(item.text, font).width);
    }
    out.width = std::max(28 * dpi / 96 + text_w + 24 * dpi / 96, 120 * dpi / 96);
    int y = edge;
    for (auto& item : menu.items) {
        int h = item.separator ? sep_h : item_h;
        out.items.push_back(Rect{0, y, out.width, y + h});
        y += h;
    }
    out.height = y + edge;
    return out;
}

bool track_popup_menu(const Menu& menu, Point screen, Hwnd owner) {
    auto& t = ts();
    if (t.in_menu || !t.get(owner) || menu.items.empty()) return false;
    if (t.native->headless()) {
        t.last_menu = null::ShownMenu{menu, screen, owner};
        int id = std::exchange(t.next_menu_answer, 0);
        if (id != 0) post_message(owner, WM_COMMAND, make_wparam(static_cast<unsigned>(id), 0), 0);
        return id != 0;
    }
    MenuState st;
    st.menu = menu;
    st.dpi = std::max(t.dpi, 96);
    st.layout = layout_menu(menu, st.dpi);
    Rect bounds = t.native->screen();
    int x = std::clamp(screen.x, bounds.left, std::max(bounds.left, bounds.right - st.layout.width));
    int y = screen.y;
    if (y + st.layout.height > bounds.bottom) y = std::max(bounds.top, y - st.layout.height);

    auto made = create_kind(WindowSpec{{}, {}, "vd-popup-menu", Rect{x, y, x + st.layout.width, y + st.layout.height},
                                       false, 0, menu_proc},
                            Kind::Menu);
    if (!made) {
        vd_base::log::warn(log_target, "menu: {}", made.error());
        return false;
    }
    Hwnd hwnd = *made;
    t.get(hwnd)->menu = &st;
    t.in_menu = true;
    // The menu takes the pointer: a capture ends here, as on Windows.
    if (t.capture) {
        t.native->release_pointer();
        capture_lost(t);
    }
    show_window(hwnd, Show::Show);
    bool chose = false;
    if (!t.native->grab_for_menu(*t.get(hwnd))) {
        vd_base::log::warn(log_target, "menu: the pointer is held by another program");
    } else {
        send_message(owner, WM_ENTERMENULOOP, 1, 0);
        bool quit = false;
        int quit_code = 0;
        while (!st.done && t.get(owner)) {
            Msg m;
            if (!get_message(m)) {
                quit = true;
                quit_code = static_cast<int>(m.wparam);
                break;
            }
            dispatch_message(m);
        }
        t.native->ungrab_menu();
        if (t.get(owner)) send_message(owner, WM_EXITMENULOOP, 1, 0);
        if (quit) post_quit_message(quit_code);
        chose = st.chosen != 0 && t.get(owner);
    }
    if (auto* mw = t.get(hwnd)) mw->menu = nullptr;
    destroy_window(hwnd);
    t.in_menu = false;
    // The menu's keyboard grab replaced a keyboard grab held for the hook: take it back.
    if (auto* top = t.get(t.grab_top)) {
        if (auto again = t.native->grab_keyboard(*top); !again) vd_base::log::warn(log_target, "{}", again.error());
    }
    if (chose) post_message(owner, WM_COMMAND, make_wparam(static_cast<unsigned>(st.chosen), 0), 0);
    return chose;
}

}  // namespace vd_platform::win
