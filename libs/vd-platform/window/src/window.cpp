#include "state.hpp"

#include <vd_base/log.hpp>

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <shared_mutex>
#include <unordered_set>

namespace vd_platform::win {

namespace detail {

std::atomic<std::uint64_t> foreground{0};

namespace {

struct Config {
    std::mutex mutex;
    Backend backend = Backend::X11;
    std::string display;
};

Config& config() {
    static Config* c = new Config;  // outlives every thread, also at exit
    return *c;
}

// Which thread's queue each window posts to. Handles are never reused, so a
// handle whose window has gone is simply not found.
struct Table {
    std::shared_mutex mutex;
    std::unordered_map<std::uint64_t, std::shared_ptr<Queue>> windows;
    std::unordered_set<std::uint64_t> tops;  // top-level windows, menus aside
    std::vector<std::weak_ptr<Queue>> queues;
};

Table& table() {
    static Table* t = new Table;
    return *t;
}

std::atomic<std::uint64_t> next_hwnd{1};

struct ManualClock {
    std::atomic<bool> on{false};
    std::mutex mutex;
    vd_base::Instant at;
};

ManualClock& manual_clock() {
    static ManualClock* c = new ManualClock;
    return *c;
}

thread_local std::unique_ptr<ThreadState> thread_state;

}  // namespace

void wake_every_thread() {
    auto& t = table();
    std::shared_lock lock{t.mutex};
    for (auto& weak : t.queues) {
        if (auto q = weak.lock()) q->wake();
    }
}

void broadcast_to_top_levels(std::uint32_t message, WParam wparam, LParam lparam) {
    std::vector<Hwnd> tops;
    {
        auto& t = table();
        std::shared_lock lock{t.mutex};
        for (auto id : t.tops) tops.push_back(Hwnd{id});
    }
    for (Hwnd h : tops) post_message(h, message, wparam, lparam);
}

void set_manual_clock(std::optional<vd_base::Instant> start, vd_base::Duration advance_by) {
    auto& c = manual_clock();
    {
        std::lock_guard lock{c.mutex};
        if (start) c.at = *start;
        c.at += advance_by;
    }
    c.on = true;
    wake_every_thread();
}

void stop_manual_clock() {
    manual_clock().on = false;
    wake_every_thread();
}

Queue::Queue() : fd(::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC)) {}

Queue::~Queue() {
    if (fd >= 0) ::close(fd);
}

void Queue::push(const Msg& msg) {
    std::lock_guard lock{mutex};
    posted.push_back(msg);
}

std::optional<Msg> Queue::pop() {
    std::lock_guard lock{mutex};
    if (posted.empty()) return std::nullopt;
    Msg m = posted.front();
    posted.pop_front();
    return m;
}

void Queue::wake() {
    std::uint64_t one = 1;
    [[maybe_unused]] auto n = ::write(fd, &one, sizeof one);
}

void Queue::drain_wake() {
    std::uint64_t count = 0;
    [[maybe_unused]] auto n = ::read(fd, &count, sizeof count);
}

ThreadState::ThreadState() : queue(std::make_shared<Queue>()) {
    Backend backend;
    std::string display;
    {
        std::lock_guard lock{config().mutex};
        backend = config().backend;
        display = config().display;
    }
    if (backend == Backend::X11) native = make_x11_native(display, native_error);
    if (!native) native = make_null_native();
    dpi = native->dpi();
    auto& t = table();
    std::unique_lock lock{t.mutex};
    std::erase_if(t.queues, [](auto& w) { return w.expired(); });
    t.queues.push_back(queue);
}

ThreadState::~ThreadState() {
    {
        auto& t = table();
        std::unique_lock lock{t.mutex};
        for (auto& [hwnd, w] : windows) {
            t.windows.erase(hwnd.id);
            t.tops.erase(hwnd.id);
        }
    }
    if (!native->headless()) {
        for (auto& [hwnd, w] : windows) {
            if (!w->parent && w->kind == Kind::Plain) power_watch_release();
        }
    }
    for (auto& [hwnd, w] : windows) {
        if (!w->parent) native->destroy(*w);
    }
    for (auto& [hwnd, w] : windows) {
        if (w->image) cairo_surface_destroy(w->image);
        w->image = nullptr;
    }
    for (auto& [id, c] : cursors) {
        if (id != arrow_handle.id) native->free_cursor(c);
    }
    std::uint64_t me = 0;
    if (active) me = active.id;
    if (me != 0) foreground.compare_exchange_strong(me, 0);
    native.reset();
}

std::shared_ptr<WindowData> ThreadState::find(Hwnd hwnd) const {
    auto it = windows.find(hwnd);
    if (it == windows.end()) return nullptr;
    return it->second;
}

WindowData* ThreadState::get(Hwnd hwnd) const {
    auto it = windows.find(hwnd);
    return it == windows.end() ? nullptr : it->second.get();
}

WindowData* ThreadState::by_native(unsigned long n) const {
    auto it = natives.find(n);
    return it == natives.end() ? nullptr : get(it->second);
}

Hwnd ThreadState::top_of(Hwnd hwnd) const {
    auto* w = get(hwnd);
    while (w && w->parent) {
        auto* p = get(w->parent);
        if (!p) break;
        w = p;
    }
    return w ? w->hwnd : Hwnd{};
}

ThreadState& ts() {
    if (!thread_state) thread_state = std::make_unique<ThreadState>();
    return *thread_state;
}

ThreadState* ts_if_any() { return thread_state.get(); }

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
    auto& r = *w.invalid;
    r = Rect{std::min(r.left, area.left), std::min(r.top, area.top), std::max(r.right, area.right),
             std::max(r.bottom, area.bottom)};
}

void queue_input(ThreadState& ts, Msg msg) {
    // Like Win32, only the newest pointer move waits: a burst of motion
    // becomes one message instead of a backlog.
    if (msg.message == WM_MOUSEMOVE && !ts.input.empty() && ts.input.back().message == WM_MOUSEMOVE &&
        ts.input.back().hwnd == msg.hwnd) {
        ts.input.back() = msg;
        return;
    }
    ts.input.push_back(msg);
}

void deliver_key(ThreadState& ts, Hwnd top, std::uint16_t scan, bool down, bool alt, bool ctrl,
                 std::uint32_t time) {
    if (scan == 0) return;
    auto held = std::find(ts.keys_down.begin(), ts.keys_down.end(), scan);
    bool was_down = held != ts.keys_down.end();
    if (down && !was_down) ts.keys_down.push_back(scan);
    if (!down && was_down) ts.keys_down.erase(held);

    auto* topw = ts.get(top);
    if (!topw) return;
    bool to_menu = topw->kind == Kind::Menu;
    if (!to_menu && ts.grab_filter && ts.grab_top) {
        KeyFilter filter = ts.grab_filter;  // the filter may end the grab
        if (filter(RawKey{vk_from_scan(scan, true), scan, down, down && was_down, time})) return;
    }
    // Windows hands a window only the release of Print Screen (the system
    // takes the press); the procedures are written for that.
    if (down && scan == 0x137) return;

    Hwnd target = top;
    if (!to_menu && topw->focus && ts.get(topw->focus) && ts.top_of(topw->focus) == top) target = topw->focus;
    std::uint32_t vk = vk_from_scan(scan, false);
    bool is_alt = vk == VK_MENU;
    if (is_alt && down) alt = true;
    bool sys = !ctrl && (alt || vk == VK_F10);
    std::uint32_t message = down ? (sys ? WM_SYSKEYDOWN : WM_KEYDOWN) : (sys ? WM_SYSKEYUP : WM_KEYUP);
    LParam lparam = 1 | (LParam{scan & 0xFFu} << 16);
    if (scan & 0x100u) lparam |= KEY_EXTENDED_BIT;
    if (alt) lparam |= KEY_ALT_BIT;
    if (!down || was_down) lparam |= KEY_REPEAT_BIT;
    if (!down) lparam |= KEY_UP_BIT;
    queue_input(ts, Msg{target, message, vk, lparam, time});
}

void deliver_mouse(ThreadState& ts, Hwnd hwnd, std::uint32_t message, Point client, WParam wparam, Point screen,
                   std::uint32_t time) {
    bool wheel = message == WM_MOUSEWHEEL || message == WM_MOUSEHWHEEL;
    Hwnd target = hwnd;
    if (!wheel && ts.capture && ts.capture != hwnd) {
        auto* cw = ts.get(ts.capture);
        if (cw) {
            target = ts.capture;
            Point o = ts.native->origin(*cw);
            client = Point{screen.x - o.x, screen.y - o.y};
        }
    }
    LParam lparam = wheel ? make_lparam(screen.x, screen.y) : make_lparam(client.x, client.y);
    queue_input(ts, Msg{target, message, wparam, lparam, time});
}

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

void size_changed(ThreadState& ts, Hwnd hwnd, int width, int height) {
    auto w = ts.find(hwnd);
    if (!w) return;
    if (w->rect.width() == width && w->rect.height() == height) return;
    w->rect.right = w->rect.left + width;
    w->rect.bottom = w->rect.top + height;
    send_message(hwnd, WM_SIZE, SIZE_RESTORED, make_lparam(width, height));
}

void dpi_changed(ThreadState& ts, int dpi) {
    if (dpi <= 0 || dpi == ts.dpi) return;
    int old = ts.dpi;
    ts.dpi = dpi;
    std::vector<Hwnd> tops;
    for (auto& [hwnd, w] : ts.windows) {
        if (!w->parent && w->kind == Kind::Plain) tops.push_back(hwnd);
    }
    for (Hwnd top : tops) {
        auto* w = ts.get(top);
        if (!w) continue;
        Rect suggested{w->rect.left, w->rect.top, w->rect.left + w->rect.width() * dpi / old,
                       w->rect.top + w->rect.height() * dpi / old};
        send_message(top, WM_DPICHANGED, make_wparam(static_cast<unsigned>(dpi), static_cast<unsigned>(dpi)),
                     reinterpret_cast<LParam>(&suggested));
    }
}

void capture_lost(ThreadState& ts) {
    if (!ts.capture) return;
    Hwnd old = ts.capture;
    ts.capture = {};
    send_message(old, WM_CAPTURECHANGED, 0, 0);
}

namespace {

WindowData* owned(Hwnd hwnd) {
    auto* t = ts_if_any();
    return t ? t->get(hwnd) : nullptr;
}

// Whether `hwnd` is `ancestor` or lies inside it.
bool within(const ThreadState& ts, Hwnd hwnd, Hwnd ancestor) {
    for (const WindowData* w = ts.get(hwnd); w; w = w->parent ? ts.get(w->parent) : nullptr) {
        if (w->hwnd == ancestor) return true;
    }
    return false;
}

bool shown_with_ancestors(const ThreadState& ts, const WindowData& w) {
    const WindowData* p = &w;
    while (p) {
        if (!p->visible) return false;
        p = p->parent ? ts.get(p->parent) : nullptr;
    }
    return true;
}

std::optional<Msg> next_paint(ThreadState& ts) {
    for (auto& [hwnd, w] : ts.windows) {
        if (!w->invalid) continue;
        if (!shown_with_ancestors(ts, *w)) continue;
        // Validated as it is handed out: a procedure that paints nothing does
        // not get the message again and again.
        w->paint_area = *w->invalid;
        w->invalid.reset();
        return Msg{hwnd, WM_PAINT, 0, 0, ts.last_time};
    }
    return std::nullopt;
}

std::optional<Msg> next_timer(ThreadState& ts, vd_base::Instant at) {
    std::erase_if(ts.timers, [&](const Timer& t) { return !ts.get(t.hwnd); });
    auto earliest = std::min_element(ts.timers.begin(), ts.timers.end(),
                                     [](const Timer& a, const Timer& b) { return a.due < b.due; });
    if (earliest == ts.timers.end() || earliest->due > at) return std::nullopt;
    Msg m{earliest->hwnd, WM_TIMER, earliest->id, 0, ts.last_time};
    ts.timers.erase(earliest);
    return m;
}

void wait(ThreadState& ts) {
    if (ts.native->flush()) return;
    int timeout = -1;
    if (!ts.timers.empty() && !manual_clock().on) {
        auto earliest = std::min_element(ts.timers.begin(), ts.timers.end(),
                                         [](const Timer& a, const Timer& b) { return a.due < b.due; })->due;
        auto left = earliest - vd_base::Clock::now();
        auto ms = std::chrono::ceil<std::chrono::milliseconds>(left).count();
        timeout = static_cast<int>(std::clamp<long long>(ms, 0, 1'000'000'000));
    }
    pollfd fds[2] = {{ts.queue->fd, POLLIN, 0}, {ts.native->wait_fd(), POLLIN, 0}};
    int n = fds[1].fd >= 0 ? 2 : 1;
    ::poll(fds, static_cast<nfds_t>(n), timeout);
}

bool next_message(Msg& out, bool block) {
    auto& t = ts();
    for (;;) {
        t.queue->drain_wake();
        while (auto m = t.queue->pop()) {
            if (m->hwnd && !t.get(m->hwnd)) continue;  // its window closed after the post
            out = *m;
            return true;
        }
        bool pumped = t.native->pump(t);
        if (pumped) {
            // Handlers run while pumping may have posted: those go first.
            std::lock_guard lock{t.queue->mutex};
            if (!t.queue->posted.empty()) continue;
        }
        while (!t.input.empty()) {
            Msg m = t.input.front();
            t.input.pop_front();
            if (m.hwnd && !t.get(m.hwnd)) continue;
            out = m;
            return true;
        }
        if (t.quit) {
            t.quit = false;
            out = Msg{{}, WM_QUIT, static_cast<WParam>(t.quit_code), 0, t.last_time};
            return true;
        }
        if (auto m = next_paint(t)) {
            out = *m;
            return true;
        }
        if (auto m = next_timer(t, now())) {
            out = *m;
            return true;
        }
        if (!block) {
            t.native->flush();
            return false;
        }
        wait(t);
    }
}

void collect(ThreadState& ts, Hwnd hwnd, std::vector<std::shared_ptr<WindowData>>& out) {
    auto w = ts.find(hwnd);
    if (!w) return;
    out.push_back(w);
    for (Hwnd c : w->children) collect(ts, c, out);
}

}  // namespace

}  // namespace detail

using namespace detail;

void configure(Backend backend, std::string display) {
    std::lock_guard lock{config().mutex};
    config().backend = backend;
    config().display = std::move(display);
}

Backend configured_backend() {
    std::lock_guard lock{config().mutex};
    return config().backend;
}

vd_base::Instant now() {
    auto& c = manual_clock();
    if (c.on) {
        std::lock_guard lock{c.mutex};
        return c.at;
    }
    return vd_base::Clock::now();
}

namespace detail {

std::expected<Hwnd, std::string> create_kind(WindowSpec want, Kind kind) {
    auto& t = ts();
    if (!t.native_error.empty()) return std::unexpected(t.native_error);
    WindowData* parent = nullptr;
    if (want.parent) {
        parent = t.get(want.parent);
        if (!parent) return std::unexpected(std::string{"the parent window is not one of this thread's"});
    }
    auto w = std::make_shared<WindowData>();
    w->hwnd = Hwnd{next_hwnd.fetch_add(1)};
    w->parent = want.parent;
    w->proc = std::move(want.proc);
    w->rect = want.rect;
    if (!parent) w->rect = Rect{want.rect.left, want.rect.top, want.rect.left + std::max(want.rect.width(), 1),
                                want.rect.top + std::max(want.rect.height(), 1)};
    w->visible = parent && want.visible;
    w->text = std::move(want.title);
    w->class_name = want.class_name.empty() ? std::string{"vd-window"} : std::move(want.class_name);
    w->control_id = want.control_id;
    w->kind = kind;
    if (auto made = t.native->create(*w, parent); !made) return std::unexpected(made.error());
    t.windows.emplace(w->hwnd, w);
    if (w->native) t.natives.emplace(w->native, w->hwnd);
    if (parent) parent->children.push_back(w->hwnd);
    {
        auto& tab = table();
        std::unique_lock lock{tab.mutex};
        tab.windows.emplace(w->hwnd.id, t.queue);
        if (!parent && kind == Kind::Plain) tab.tops.insert(w->hwnd.id);
    }
    if (!parent && kind == Kind::Plain && !t.native->headless()) power_watch_acquire();
    if (w->visible) invalidate(*w, Rect{0, 0, w->rect.width(), w->rect.height()});
    return w->hwnd;
}

}  // namespace detail

std::expected<Hwnd, std::string> create_window(WindowSpec want) { return create_kind(std::move(want), Kind::Plain); }

std::expected<Hwnd, std::string> create_button(Hwnd parent, std::string text, int id, Rect rect) {
    if (!parent) return std::unexpected(std::string{"a button needs a parent window"});
    return create_kind(WindowSpec{parent, std::move(text), {}, rect, false, id, button_proc}, Kind::Button);
}

bool destroy_window(Hwnd hwnd) {
    auto* t = ts_if_any();
    if (!t) return false;
    auto root = t->find(hwnd);
    if (!root || root->destroyed) return false;
    std::vector<std::shared_ptr<WindowData>> doomed;
    collect(*t, hwnd, doomed);
    for (auto& w : doomed) w->destroyed = true;
    // The parent hears first, while its children still exist.
    for (auto& w : doomed) {
        if (t->get(w->hwnd)) send_message(w->hwnd, WM_DESTROY, 0, 0);
    }
    {
        auto& tab = table();
        std::unique_lock lock{tab.mutex};
        for (auto& w : doomed) {
            tab.windows.erase(w->hwnd.id);
            tab.tops.erase(w->hwnd.id);
        }
    }
    if (!root->parent && root->kind == Kind::Plain && !t->native->headless()) power_watch_release();
    for (auto it = doomed.rbegin(); it != doomed.rend(); ++it) {
        auto& w = *it;
        if (t->capture == w->hwnd) {
            t->capture = {};
            t->native->release_pointer();
        }
        if (t->grab_top == w->hwnd) {
            t->native->ungrab_keyboard();
            t->grab_top = {};
            t->grab_filter = nullptr;
        }
        if (t->active == w->hwnd) {
            std::uint64_t me = w->hwnd.id;
            foreground.compare_exchange_strong(me, 0);
            t->active = {};
        }
        if (t->pointer_window == w->hwnd) t->pointer_window = {};
        t->native->destroy(*w);
        if (w->native) t->natives.erase(w->native);
        if (w->image) cairo_surface_destroy(w->image);
        w->image = nullptr;
        t->windows.erase(w->hwnd);
    }
    if (root->parent) {
        if (auto* p = t->get(root->parent)) {
            std::erase(p->children, hwnd);
            if (p->focus == hwnd) p->focus = {};
        }
    }
    for (auto& [h, w] : t->windows) {
        for (auto& d : doomed) {
            if (w->focus == d->hwnd) w->focus = {};
        }
    }
    std::erase_if(t->timers, [&](const Timer& tm) { return !t->get(tm.hwnd); });
    return true;
}

bool is_window(Hwnd hwnd) {
    auto& tab = table();
    std::shared_lock lock{tab.mutex};
    return tab.windows.contains(hwnd.id);
}

bool on_window_thread(Hwnd hwnd) { return owned(hwnd) != nullptr; }

Hwnd get_parent(Hwnd hwnd) {
    auto* w = owned(hwnd);
    return w ? w->parent : Hwnd{};
}

int control_id(Hwnd hwnd) {
    auto* w = owned(hwnd);
    return w ? w->control_id : 0;
}

LResult def_window_proc(Hwnd hwnd, std::uint32_t message, WParam wparam, LParam lparam) {
    switch (message) {
        case WM_CLOSE:
            destroy_window(hwnd);
            return 0;
        case WM_SETCURSOR:
            set_cursor(arrow_cursor());
            return 1;
        case WM_PAINT:
            validate_rect(hwnd);
            return 0;
        case WM_MOUSEWHEEL:
        case WM_MOUSEHWHEEL:
            if (Hwnd parent = get_parent(hwnd)) return send_message(parent, message, wparam, lparam);
            return 0;
        default:
            return 0;
    }
}

LResult send_message(Hwnd hwnd, std::uint32_t message, WParam wparam, LParam lparam) {
    auto* t = ts_if_any();
    if (!t) return 0;
    auto w = t->find(hwnd);  // keeps the record alive if the procedure destroys its window
    if (!w) return 0;
    if (!w->proc) return def_window_proc(hwnd, message, wparam, lparam);
    return w->proc(hwnd, message, wparam, lparam);
}

bool post_message(Hwnd hwnd, std::uint32_t message, WParam wparam, LParam lparam) {
    std::shared_ptr<Queue> q;
    {
        auto& tab = table();
        std::shared_lock lock{tab.mutex};
        auto it = tab.windows.find(hwnd.id);
        if (it == tab.windows.end()) return false;
        q = it->second;
    }
    q->push(Msg{hwnd, message, wparam, lparam, 0});
    q->wake();
    return true;
}

void post_quit_message(int exit_code) {
    auto& t = ts();
    t.quit = true;
    t.quit_code = exit_code;
}

bool get_message(Msg& msg) {
    next_message(msg, true);
    return msg.message != WM_QUIT;
}

bool peek_message(Msg& msg) { return next_message(msg, false); }

LResult dispatch_message(const Msg& msg) {
    if (!msg.hwnd) return 0;
    return send_message(msg.hwnd, msg.message, msg.wparam, msg.lparam);
}

bool set_timer(Hwnd hwnd, std::uintptr_t id, std::chrono::milliseconds delay) {
    auto* t = ts_if_any();
    if (!t || !t->get(hwnd)) return false;
    auto due = now() + std::max(delay, std::chrono::milliseconds{0});
    for (auto& tm : t->timers) {
        if (tm.hwnd == hwnd && tm.id == id) {
            tm.due = due;
            return true;
        }
    }
    t->timers.push_back(Timer{hwnd, id, due});
    return true;
}

bool kill_timer(Hwnd hwnd, std::uintptr_t id) {
    auto* t = ts_if_any();
    if (!t) return false;
    return std::erase_if(t->timers, [&](const Timer& tm) { return tm.hwnd == hwnd && tm.id == id; }) > 0;
}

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
    ts().native->move(*w, rect);
    int width = rect.width();
    int height = rect.height();
    w->rect.left = rect.left;
    w->rect.top = rect.top;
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
