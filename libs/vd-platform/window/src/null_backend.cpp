#include "vd_platform/win/null_backend.hpp"

#include "state.hpp"

#include <algorithm>
#include <cstring>
#include <set>

namespace vd_platform::win {

namespace detail {
namespace {

std::atomic<int> null_dpi{96};

class NullNative final : public Native {
public:
    std::expected<void, std::string> create(WindowData&, const WindowData*) override { return {}; }
    void destroy(WindowData& w) override { iconic_.erase(w.hwnd); }
    void show(WindowData& w, Show how) override {
        if (how == Show::Minimize) iconic_.insert(w.hwnd);
        if (how == Show::Restore || how == Show::Show || how == Show::ShowNoActivate) iconic_.erase(w.hwnd);
    }
    void move(WindowData&, Rect) override {}
    void set_title(WindowData&) override {}
    void set_icon(WindowData&, std::span<const IconImage>) override {}
    void set_min_size(WindowData&, int, int) override {}
    bool activate(WindowData& w) override {
        // No window manager to ask: the window comes to the front at once.
        iconic_.erase(w.hwnd);
        activation_changed(ts(), w.hwnd, true);
        return true;
    }
    bool is_iconic(WindowData& w) override { return iconic_.contains(w.hwnd); }
    Point origin(WindowData& w) override {
        Point o{w.rect.left, w.rect.top};
        auto& t = ts();
        for (auto* p = w.parent ? t.get(w.parent) : nullptr; p; p = p->parent ? t.get(p->parent) : nullptr) {
            o.x += p->rect.left;
            o.y += p->rect.top;
        }
        return o;
    }
    Point pointer() override { return pointer_; }
    Rect screen() override { return Rect{0, 0, 1 << 15, 1 << 15}; }
    cairo_surface_t* begin_paint(WindowData& w) override {
        int width = std::max(w.rect.width(), 1);
        int height = std::max(w.rect.height(), 1);
        if (w.image && (cairo_image_surface_get_width(w.image) != width ||
                        cairo_image_surface_get_height(w.image) != height)) {
            cairo_surface_t* bigger = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, width, height);
            cairo_t* cr = cairo_create(bigger);
            cairo_set_source_surface(cr, w.image, 0, 0);
            cairo_paint(cr);
            cairo_destroy(cr);
            cairo_surface_destroy(w.image);
            w.image = bigger;
        }
        if (!w.image) w.image = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, width, height);
        return cairo_surface_reference(w.image);
    }
    void end_paint(WindowData&, cairo_surface_t* surface, Rect) override {
        cairo_surface_flush(surface);
        cairo_surface_destroy(surface);
    }
    std::expected<unsigned long, std::string> make_cursor(int, int, int, int, std::span<const std::uint32_t>) override {
        return next_cursor_++;
    }
    unsigned long arrow() override { return 1; }
    void free_cursor(unsigned long) override {}
    void show_cursor(WindowData& w, unsigned long cursor) override { w.shown_cursor = cursor; }
    void capture_pointer(WindowData&) override {}
    void release_pointer() override {}
    bool grab_for_menu(WindowData&) override { return true; }
    void ungrab_menu() override {}
    std::expected<void, std::string> grab_keyboard(WindowData&) override {
        if (keyboard_held_) return std::unexpected(std::string{"keyboard grab: another program holds the keyboard"});
        return {};
    }
    void ungrab_keyboard() override {}
    int dpi() override { return null_dpi.load(); }
    bool pump(ThreadState& t) override {
        int d = null_dpi.load();
        if (d == t.dpi) return false;
        dpi_changed(t, d);
        return true;
    }
    bool flush() override { return false; }
    int wait_fd() override { return -1; }
    std::string display_name() override { return {}; }
    bool headless() const override { return true; }

    Point pointer_;
    bool keyboard_held_ = false;

private:
    std::set<Hwnd> iconic_;
    unsigned long next_cursor_ = 2;
};

NullNative* null_native() {
    auto& t = ts();
    return t.native->headless() ? static_cast<NullNative*>(t.native.get()) : nullptr;
}

bool held(const ThreadState& t, std::initializer_list<std::uint16_t> scans) {
    return std::any_of(scans.begin(), scans.end(), [&](std::uint16_t s) {
        return std::find(t.keys_down.begin(), t.keys_down.end(), s) != t.keys_down.end();
    });
}

}  // namespace

std::unique_ptr<Native> make_null_native() { return std::make_unique<NullNative>(); }

}  // namespace detail

namespace null {

using namespace detail;

void use_manual_clock(vd_base::Instant start) { set_manual_clock(start, vd_base::Duration{0}); }

void advance(vd_base::Duration by) { set_manual_clock(std::nullopt, by); }

void use_real_clock() { stop_manual_clock(); }

void set_dpi(int dpi) {
    null_dpi = dpi;
    wake_every_thread();
}

void activate(Hwnd top) { activation_changed(ts(), top, true); }

void deactivate(Hwnd top) { activation_changed(ts(), top, false); }

void resume_from_sleep() { broadcast_to_top_levels(WM_POWERBROADCAST, PBT_APMRESUMEAUTOMATIC, 0); }

void hold_keyboard(bool held, bool notify) {
    auto& t = ts();
    if (auto* n = null_native()) n->keyboard_held_ = held;
    if (!held && notify && t.active) send_message(t.active, WM_KEYBOARD_FREED, 0, 0);
}

void close(Hwnd top) { queue_input(ts(), Msg{top, WM_CLOSE, 0, 0, 0}); }

void key(Hwnd top, std::uint16_t scan, bool down) {
    auto& t = ts();
    bool alt = held(t, {0x38, 0x138});
    bool ctrl = held(t, {0x1D, 0x11D});
    deliver_key(t, top, scan, down, alt, ctrl, ++t.last_time);
}

void mouse(Hwnd hwnd, std::uint32_t message, Point client, WParam wparam) {
    auto& t = ts();
    auto* w = t.get(hwnd);
    if (!w) return;
    Point o = t.native->origin(*w);
    Point screen{o.x + client.x, o.y + client.y};
    if (auto* n = null_native()) n->pointer_ = screen;
    if (message == WM_MOUSEMOVE) pointer_over(t, hwnd);
    deliver_mouse(t, hwnd, message, client, wparam, screen, ++t.last_time);
}

Image snapshot(Hwnd hwnd) {
    Image img;
    auto* t = ts_if_any();
    auto* w = t ? t->get(hwnd) : nullptr;
    if (!w) return img;
    img.width = std::max(w->rect.width(), 1);
    img.height = std::max(w->rect.height(), 1);
    img.pixels.assign(static_cast<std::size_t>(img.width) * static_cast<std::size_t>(img.height), 0);
    if (!w->image) return img;
    cairo_surface_flush(w->image);
    int sw = std::min(img.width, cairo_image_surface_get_width(w->image));
    int sh = std::min(img.height, cairo_image_surface_get_height(w->image));
    int stride = cairo_image_surface_get_stride(w->image);
    const unsigned char* data = cairo_image_surface_get_data(w->image);
    for (int y = 0; y < sh; ++y) {
        std::memcpy(&img.pixels[static_cast<std::size_t>(y * img.width)], data + static_cast<std::ptrdiff_t>(y) * stride,
                    static_cast<std::size_t>(sw) * 4);
    }
    return img;
}

std::optional<ShownMenu> last_menu() { return ts().last_menu; }

void answer_next_menu(int id) { ts().next_menu_answer = id; }

}  // namespace null

}  // namespace vd_platform::win
