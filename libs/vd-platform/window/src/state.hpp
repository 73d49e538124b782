#pragma once
// The layer's own records: the process-wide window table, each thread's
// queue and windows, and the backend interface the two backends implement.
// table.cpp makes and finds windows, queue.cpp orders and waits for messages,
// timers.cpp keeps the timers and the clock, focus.cpp activation, focus and
// capture, window.cpp a window's geometry and looks.

#include "vd_platform/win/cursor.hpp"
#include "vd_platform/win/keys.hpp"
#include "vd_platform/win/menu.hpp"
#include "vd_platform/win/null_backend.hpp"
#include "vd_platform/win/paint.hpp"
#include "vd_platform/win/window.hpp"

#include <cairo.h>

#include <atomic>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <unordered_set>
#include <optional>
#include <span>
#include <thread>
#include <unordered_map>
#include <utility>
#include <vector>

namespace vd_platform::win::detail {

inline constexpr const char* log_target = "vd_platform::win";

// Posted messages of one thread, reachable from every thread.
struct Queue {
    Queue();
    ~Queue();
    Queue(const Queue&) = delete;
    Queue& operator=(const Queue&) = delete;

    void push(const Msg& msg);
    std::optional<Msg> pop();
    void wake();        // makes the owner's wait return
    void drain_wake();  // the owner clears the wake-up before looking at the queue

    int fd = -1;  // eventfd
    std::mutex mutex;
    std::deque<Msg> posted;
};

enum class Kind { Plain, Button, Menu };

struct MenuState;

struct WindowData {
    Hwnd hwnd;
    Hwnd parent;
    std::vector<Hwnd> children;
    WndProc proc;
    Kind kind = Kind::Plain;
    Rect rect;  // a child: its place in the parent; a top-level: (screen position, client size)
    bool visible = false;
    bool destroyed = false;
    std::string text;
    std::string class_name;
    int control_id = 0;
    std::optional<Rect> invalid;
    Rect paint_area;
    Hwnd focus;  // a top-level: the window that holds the focus while it is active
    Font font;
    bool hot = false;      // a button: the pointer is over it
    bool pressed = false;  // a button: the left button went down on it
    MenuState* menu = nullptr;
    unsigned long native = 0;            // the X window
    unsigned long shown_cursor = 0;      // the X cursor defined on it
    cairo_surface_t* image = nullptr;    // the null backend's picture of it
};

struct Timer {
    Hwnd hwnd;
    std::uintptr_t id = 0;
    vd_base::Instant due;
};

class ThreadState;

// What differs between the X server and no server at all.
class Native {
public:
    virtual ~Native() = default;
    virtual std::expected<void, std::string> create(WindowData& w, const WindowData* parent) = 0;
    virtual void destroy(WindowData& w) = 0;
    virtual void show(WindowData& w, Show how) = 0;
    virtual void move(WindowData& w, Rect rect) = 0;
    virtual void set_title(WindowData& w) = 0;
    virtual void set_icon(WindowData& w, std::span<const IconImage> sizes) = 0;
    virtual void set_min_size(WindowData& w, int width, int height) = 0;
    virtual bool activate(WindowData& w) = 0;
    virtual bool is_iconic(WindowData& w) = 0;
    virtual Point origin(WindowData& w) = 0;  // client origin on the screen
    virtual Point pointer() = 0;
    virtual Rect screen() = 0;
    virtual cairo_surface_t* begin_paint(WindowData& w) = 0;
    // Shows the area of what was drawn and releases the surface.
    virtual void end_paint(WindowData& w, cairo_surface_t* surface, Rect area) = 0;
    virtual std::expected<unsigned long, std::string> make_cursor(int w, int h, int hx, int hy,
                                                                  std::span<const std::uint32_t> pixels) = 0;
    virtual unsigned long arrow() = 0;
    virtual void free_cursor(unsigned long cursor) = 0;
    virtual void show_cursor(WindowData& w, unsigned long cursor) = 0;
    virtual void capture_pointer(WindowData& w) = 0;
    virtual void release_pointer() = 0;
    virtual bool grab_for_menu(WindowData& menu) = 0;
    virtual void ungrab_menu() = 0;
    virtual std::expected<void, std::string> grab_keyboard(WindowData& top) = 0;
    virtual void ungrab_keyboard() = 0;
    virtual int dpi() = 0;
    // Turns what the server sent into messages; false when nothing was there.
    virtual bool pump(ThreadState& ts) = 0;
    // Sends what is buffered; true when events have already arrived to pump.
    virtual bool flush() = 0;
    virtual int wait_fd() = 0;  // -1: nothing to wait on but the queue
    virtual std::string display_name() = 0;
    virtual bool headless() const { return false; }
};

std::unique_ptr<Native> make_x11_native(const std::string& display, std::string& error);
std::unique_ptr<Native> make_null_native();

class ThreadState {
public:
    ThreadState();
    ~ThreadState();

    std::shared_ptr<WindowData> find(Hwnd hwnd) const;
    WindowData* get(Hwnd hwnd) const;
    WindowData* by_native(unsigned long native) const;
    Hwnd top_of(Hwnd hwnd) const;

    std::shared_ptr<Queue> queue;
    std::unique_ptr<Native> native;
    std::string native_error;
    std::map<Hwnd, std::shared_ptr<WindowData>> windows;
    std::unordered_map<unsigned long, Hwnd> natives;
    std::deque<Msg> input;
    std::vector<Timer> timers;
    bool quit = false;
    int quit_code = 0;
    Hwnd active;      // our active top-level window
    Hwnd capture;
    Hwnd pointer_window;  // the window the pointer was last seen over
    int dpi = 96;
    std::uint32_t last_time = 0;
    std::vector<std::uint16_t> keys_down;  // scan codes, for the repeat flag
    unsigned side_buttons = 0;             // MK_XBUTTON1 / MK_XBUTTON2 held
    // The keyboard grab.
    Hwnd grab_top;
    KeyFilter grab_filter;
    // The popup menu.
    bool in_menu = false;
    std::optional<null::ShownMenu> last_menu;
    int next_menu_answer = 0;
    // Cursors.
    std::map<std::uint64_t, unsigned long> cursors;
    Cursor current_cursor;
    Cursor arrow_handle;
    std::uint64_t next_cursor = 1;
};

// The calling thread's state, made on first use (with the configured backend).
ThreadState& ts();
// The calling thread's state if it has one.
ThreadState* ts_if_any();

std::expected<Hwnd, std::string> create_kind(WindowSpec want, Kind kind);

// The parts of the core the backends call while turning events into messages.
void queue_input(ThreadState& ts, Msg msg);
void deliver_key(ThreadState& ts, Hwnd top, std::uint16_t scan, bool down, bool alt, bool ctrl, std::uint32_t time);
void deliver_mouse(ThreadState& ts, Hwnd hwnd, std::uint32_t message, Point client, WParam wparam, Point screen,
                   std::uint32_t time);
void pointer_over(ThreadState& ts, Hwnd hwnd);
void activation_changed(ThreadState& ts, Hwnd top, bool active);
void size_changed(ThreadState& ts, Hwnd hwnd, int width, int height);
void dpi_changed(ThreadState& ts, int dpi);
void capture_lost(ThreadState& ts);
void invalidate(WindowData& w, Rect area);

// The layer's procedures of its own controls.
LResult button_proc(Hwnd hwnd, std::uint32_t message, WParam wparam, LParam lparam);
LResult menu_proc(Hwnd hwnd, std::uint32_t message, WParam wparam, LParam lparam);

// Pokes every window thread to look at its clock, dpi and queue again.
void wake_every_thread();
// Turns the manual clock on (at `start` when given) and moves it on.
void set_manual_clock(std::optional<vd_base::Instant> start, vd_base::Duration advance_by);
void stop_manual_clock();

// Sends a message to every top-level window of the process, on any thread.
void broadcast_to_top_levels(std::uint32_t message, WParam wparam, LParam lparam);
// The watch on waking from sleep runs while a top-level window on an X server exists.
void power_watch_acquire();
void power_watch_release();

// Which thread's queue each window posts to. Handles are never reused, so a
// handle whose window has gone is simply not found.
struct Table {
    std::shared_mutex mutex;
    std::unordered_map<std::uint64_t, std::shared_ptr<Queue>> windows;
    std::unordered_set<std::uint64_t> tops;  // top-level windows, menus aside
    std::vector<std::weak_ptr<Queue>> queues;
};
Table& table();

struct ManualClock {
    std::atomic<bool> on{false};
    std::mutex mutex;
    vd_base::Instant at;
};
ManualClock& manual_clock();

// The window if it is the calling thread's.
WindowData* owned(Hwnd hwnd);
// Whether `hwnd` is `ancestor` or lies inside it.
bool within(const ThreadState& ts, Hwnd hwnd, Hwnd ancestor);
bool shown_with_ancestors(const ThreadState& ts, const WindowData& w);
// The due timer's message, taken off the list.
std::optional<Msg> next_timer(ThreadState& ts, vd_base::Instant at);

// The foreground window of the process.
extern std::atomic<std::uint64_t> foreground;

}  // namespace vd_platform::win::detail
