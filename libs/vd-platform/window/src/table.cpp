// The process-wide window table (which thread's queue each window posts to),
// each thread's state, and making and destroying windows.

#include "state.hpp"

#include <shared_mutex>
#include <unordered_set>

namespace vd_platform::win {

using namespace detail;

namespace detail {

// Holds a handle's id, 0 for none. Threads clear it with compare-exchange, so they reset it only
// while it still names their own window.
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

}  // namespace


Table& table() {
    static Table* t = new Table;
    return *t;
}

namespace {

// Starts at 1, so 0 stays free to mean no window, and only counts up, which is why a stale handle
// can't come to name a newer window.
std::atomic<std::uint64_t> next_hwnd{1};

// Destroyed when its thread ends, which takes down the windows that thread still has.
thread_local std::unique_ptr<ThreadState> thread_state;

}  // namespace

void wake_every_thread() {
    auto& t = table();
    std::shared_lock lock{t.mutex};
    for (auto& weak : t.queues) {
        // The table holds queues weakly: a thread that has ended fails to lock here and is
        // skipped.
        if (auto q = weak.lock()) q->wake();
    }
}

void broadcast_to_top_levels(std::uint32_t message, WParam wparam, LParam lparam) {
    std::vector<Hwnd> tops;
    {
        auto& t = table();
        std::shared_lock lock{t.mutex};
        // The ids are copied out because post_message locks the same mutex, which a thread must
        // not lock twice. A window that closes in between just makes its post return false.
        for (auto id : t.tops) tops.push_back(Hwnd{id});
    }
    for (Hwnd h : tops) post_message(h, message, wparam, lparam);
}

// Picks the backend once, for the life of the thread. If the X11 backend can't be made, the null
// one stands in so that native is never null, and create_kind refuses windows with the stored
// error.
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
    // Queues of ended threads are cleared out whenever a new thread joins, so the list doesn't
    // grow with every thread that ever ran.
    std::erase_if(t.queues, [](auto& w) { return w.expired(); });
    t.queues.push_back(queue);
}

// Runs without sending WM_DESTROY to the windows that are left; only destroy_window does that.
ThreadState::~ThreadState() {
    {
        auto& t = table();
        std::unique_lock lock{t.mutex};
        // Out of the table first, so that posts from other threads stop finding these windows
        // before they are torn down.
        for (auto& [hwnd, w] : windows) {
            t.windows.erase(hwnd.id);
            t.tops.erase(hwnd.id);
        }
    }
    if (!native->headless()) {
        for (auto& [hwnd, w] : windows) {
            // One release for each acquire made in create_kind, under the same conditions; a
            // mismatch would stop the watch early or keep it running.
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
    // Ended by hand while the windows are still there. Left to member order, they would go first,
    // being declared after native.
    native.reset();
}

std::shared_ptr<WindowData> ThreadState::find(Hwnd hwnd) const {
    auto it = windows.find(hwnd);
    if (it == windows.end()) return nullptr;
    return it->second;
}

// The pointer is borrowed from the map. Code that runs a window procedure while using the record
// should hold the result of find instead, since the procedure may destroy the window.
WindowData* ThreadState::get(Hwnd hwnd) const {
    auto it = windows.find(hwnd);
    return it == windows.end() ? nullptr : it->second.get();
}

WindowData* ThreadState::by_native(unsigned long n) const {
    auto it = natives.find(n);
    return it == natives.end() ? nullptr : get(it->second);
}

// An unknown handle gives a null one. If a parent is missing, the walk stops at the last window
// found.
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

namespace {

// Lists a window before its children. destroy_window relies on that order, forwards for WM_DESTROY
// and backwards for the teardown.
void collect(ThreadState& ts, Hwnd hwnd, std::vector<std::shared_ptr<WindowData>>& out) {
    auto w = ts.find(hwnd);
    if (!w) return;
    out.push_back(w);
    for (Hwnd c : w->children) collect(ts, c, out);
}

}  // namespace

}  // namespace detail

// Read when a thread's state is made, so a change reaches only threads that have not used the
// layer yet.
void configure(Backend backend, std::string display) {
    std::lock_guard lock{config().mutex};
    config().backend = backend;
    config().display = std::move(display);
}

Backend configured_backend() {
    std::lock_guard lock{config().mutex};
    return config().backend;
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
    // A top-level window is at least 1 by 1: an empty rect at (10,10) becomes (10,10)-(11,11).
    if (!parent) w->rect = Rect{want.rect.left, want.rect.top, want.rect.left + std::max(want.rect.width(), 1),
                                want.rect.top + std::max(want.rect.height(), 1)};
    // Only a child can start visible; for a top-level window the wish is ignored here.
    w->visible = parent && want.visible;
    w->text = std::move(want.title);
    w->class_name = want.class_name.empty() ? std::string{"vd-window"} : std::move(want.class_name);
    w->control_id = want.control_id;
    w->kind = kind;
    // Before any registration, so a failure leaves nothing to undo in the maps or the table.
    if (auto made = t.native->create(*w, parent); !made) return std::unexpected(made.error());
    t.windows.emplace(w->hwnd, w);
    if (w->native) t.natives.emplace(w->native, w->hwnd);
    if (parent) parent->children.push_back(w->hwnd);
    {
        auto& tab = table();
        std::unique_lock lock{tab.mutex};
        tab.windows.emplace(w->hwnd.id, t.queue);
        // Menus and children stay out of this set, so broadcast_to_top_levels does not reach them.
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
    // The flag is set on the whole subtree before any procedure runs, so a WM_DESTROY handler that
    // calls destroy_window again on one of these windows gets false instead of recursing.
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
            // Only after WM_DESTROY has been handled, so is_window still holds inside the
            // handlers. From here on posts to these handles fail.
            tab.windows.erase(w->hwnd.id);
            tab.tops.erase(w->hwnd.id);
        }
    }
    if (!root->parent && root->kind == Kind::Plain && !t->native->headless()) power_watch_release();
    // Backwards, so children go before their parents. The list shares ownership, which keeps each
    // record usable after it leaves the map.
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
            // Only the root needs unlinking from a parent; the other parents in the subtree are
            // gone themselves.
            std::erase(p->children, hwnd);
            if (p->focus == hwnd) p->focus = {};
        }
    }
    // Any remaining window may have remembered a destroyed one as its focus, not just the direct
    // parent.
    for (auto& [h, w] : t->windows) {
        for (auto& d : doomed) {
            if (w->focus == d->hwnd) w->focus = {};
        }
    }
    std::erase_if(t->timers, [&](const Timer& tm) { return !t->get(tm.hwnd); });
    return true;
}

// Answers for windows of every thread, through the shared table, while on_window_thread looks only
// at the caller's own.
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

}  // namespace vd_platform::win
