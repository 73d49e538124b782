// Each thread's message queue: posted messages, input, quit, paint and timer
// messages in Win32's order, and waiting for the next one.

#include "state.hpp"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <shared_mutex>

namespace vd_platform::win {

using namespace detail;

namespace detail {

// Non-blocking, so drain_wake returns at once when no wake-up is pending instead of hanging the
// owner.
Queue::Queue() : fd(::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC)) {}

Queue::~Queue() {
    if (fd >= 0) ::close(fd);
}

// Only stores the message. A sleeping owner notices it once wake is called as well, as
// post_message does.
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

// Writes add up in the eventfd's counter, so several wakes before the owner looks leave one
// readable descriptor, and a single drain_wake clears them all.
void Queue::wake() {
    std::uint64_t one = 1;
    [[maybe_unused]] auto n = ::write(fd, &one, sizeof one);
}

void Queue::drain_wake() {
    std::uint64_t count = 0;
    [[maybe_unused]] auto n = ::read(fd, &count, sizeof count);
}

void queue_input(ThreadState& ts, Msg msg) {
    // Like Win32, only the newest pointer move waits: a burst of motion
    // becomes one message instead of a backlog.
    if (msg.message == WM_MOUSEMOVE && !ts.input.empty() && ts.input.back().message == WM_MOUSEMOVE &&
        ts.input.back().hwnd == msg.hwnd) {
        // Only the last entry is compared, so a move never jumps over a click or key: move, button
        // down, move stays three messages, while move, move on one window becomes one.
        ts.input.back() = msg;
        return;
    }
    ts.input.push_back(msg);
}

void deliver_key(ThreadState& ts, Hwnd top, std::uint16_t scan, bool down, bool alt, bool ctrl,
                 std::uint32_t time) {
    if (scan == 0) return;
    // The held list is brought up to date before any early return below, so the repeat flag stays
    // right even when the window is gone or the filter swallows the key.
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
    // The focus window gets the key only if it still exists and lies in this top-level window;
    // otherwise the top-level window gets it. A menu takes its keys itself.
    if (!to_menu && topw->focus && ts.get(topw->focus) && ts.top_of(topw->focus) == top) target = topw->focus;
    std::uint32_t vk = vk_from_scan(scan, false);
    bool is_alt = vk == VK_MENU;
    // Pressing Alt itself already counts as Alt held, so it goes out as WM_SYSKEYDOWN.
    if (is_alt && down) alt = true;
    // Ctrl turns the system form off: Alt+X gives WM_SYSKEYDOWN, Ctrl+Alt+X gives WM_KEYDOWN.
    bool sys = !ctrl && (alt || vk == VK_F10);
    std::uint32_t message = down ? (sys ? WM_SYSKEYDOWN : WM_KEYDOWN) : (sys ? WM_SYSKEYUP : WM_KEYUP);
    // Repeat count 1 in the low word, the low scan byte from bit 16 up. Scan 0x11C gives
    // 0x001C0001, and its 0x100 part becomes the extended bit.
    LParam lparam = 1 | (LParam{scan & 0xFFu} << 16);
    if (scan & 0x100u) lparam |= KEY_EXTENDED_BIT;
    if (alt) lparam |= KEY_ALT_BIT;
    // This bit tells that the key was down before, so a release carries it too, not just a
    // repeated press.
    if (!down || was_down) lparam |= KEY_REPEAT_BIT;
    if (!down) lparam |= KEY_UP_BIT;
    queue_input(ts, Msg{target, message, vk, lparam, time});
}

void deliver_mouse(ThreadState& ts, Hwnd hwnd, std::uint32_t message, Point client, WParam wparam, Point screen,
                   std::uint32_t time) {
    bool wheel = message == WM_MOUSEWHEEL || message == WM_MOUSEHWHEEL;
    Hwnd target = hwnd;
    // Capture sends buttons and moves to the capturing window, with the client point worked out
    // again from the screen: screen (500,300) and origin (420,260) give (80,40). Wheel messages
    // ignore capture and carry screen coordinates.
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

namespace {

std::optional<Msg> next_paint(ThreadState& ts) {
    for (auto& [hwnd, w] : ts.windows) {
        if (!w->invalid) continue;
        // A hidden window keeps its invalid area, so it gets its WM_PAINT once it and its
        // ancestors are shown.
        if (!shown_with_ancestors(ts, *w)) continue;
        // Validated as it is handed out: a procedure that paints nothing does
        // not get the message again and again.
        w->paint_area = *w->invalid;
        w->invalid.reset();
        return Msg{hwnd, WM_PAINT, 0, 0, ts.last_time};
    }
    return std::nullopt;
}

void wait(ThreadState& ts) {
    // Events that have already arrived must be pumped first; polling now could sleep while they
    // wait.
    if (ts.native->flush()) return;
    int timeout = -1;
    // Under the manual clock real time says nothing about when a timer is due, so the wait has no
    // limit and set_manual_clock wakes the thread instead.
    if (!ts.timers.empty() && !manual_clock().on) {
        auto earliest = std::min_element(ts.timers.begin(), ts.timers.end(),
                                         [](const Timer& a, const Timer& b) { return a.due < b.due; })->due;
        auto left = earliest - vd_base::Clock::now();
        // Rounded up: with 0.4 ms left, rounding down would give a timeout of 0 and spin until the
        // timer is due.
        auto ms = std::chrono::ceil<std::chrono::milliseconds>(left).count();
        timeout = static_cast<int>(std::clamp<long long>(ms, 0, 1'000'000'000));
    }
    pollfd fds[2] = {{ts.queue->fd, POLLIN, 0}, {ts.native->wait_fd(), POLLIN, 0}};
    // A backend without a descriptor returns -1, and then only the queue's eventfd is polled.
    int n = fds[1].fd >= 0 ? 2 : 1;
    ::poll(fds, static_cast<nfds_t>(n), timeout);
}

// Hands out one message per call, in the order posted, input, quit, paint, timer. When blocking,
// it sleeps in wait and starts over from the top after each wake-up.
bool next_message(Msg& out, bool block) {
    auto& t = ts();
    for (;;) {
        // Cleared before the queue is read: a message posted after this leaves the descriptor
        // readable, so the poll in wait returns at once. Clearing it later could lose that
        // wake-up.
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
            // Reset on delivery, so one post_quit_message yields one WM_QUIT, after the posted
            // messages and input found in this pass.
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
            // The blocking path flushes in wait; a peek that finds nothing must do it here, or
            // buffered requests would stay unsent.
            t.native->flush();
            return false;
        }
        wait(t);
    }
}

}  // namespace

}  // namespace detail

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
            // The wheel climbs through send_message, so each parent's own procedure gets its
            // chance before the default passes it further up.
            if (Hwnd parent = get_parent(hwnd)) return send_message(parent, message, wparam, lparam);
            return 0;
        default:
            return 0;
    }
}

// Calls the procedure directly and finds only the calling thread's windows; for another thread's
// window it returns 0. Use post_message to cross threads.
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
        // Sharing ownership lets the push happen outside the table lock, and keeps the queue alive
        // if its thread ends meanwhile.
        q = it->second;
    }
    q->push(Msg{hwnd, message, wparam, lparam, 0});
    // After the push, so the woken thread finds the message.
    q->wake();
    return true;
}

// Sets a flag rather than queueing a message; a second call before WM_QUIT is handed out replaces
// the exit code.
void post_quit_message(int exit_code) {
    auto& t = ts();
    t.quit = true;
    t.quit_code = exit_code;
}

bool get_message(Msg& msg) {
    next_message(msg, true);
    return msg.message != WM_QUIT;
}

// Takes the message off the queue. Unlike get_message it returns true for WM_QUIT as well, so
// callers must check for it.
bool peek_message(Msg& msg) { return next_message(msg, false); }

LResult dispatch_message(const Msg& msg) {
    if (!msg.hwnd) return 0;
    return send_message(msg.hwnd, msg.message, msg.wparam, msg.lparam);
}

}  // namespace vd_platform::win
