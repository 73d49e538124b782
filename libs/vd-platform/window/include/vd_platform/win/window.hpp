#pragma once
// The window layer: windows, their thread's message queue, timers, focus and
// the rest of what a window procedure calls, over Xlib (or over nothing, for
// unit tests: the null backend).
//
// Threads: a window belongs to the thread that created it. That thread has
// its own message queue (woken by an eventfd), its own X display connection
// and its own timers; it runs get_message/dispatch_message and every call on
// its windows except post_message and is_window, which work from any thread.
// Calls on a window from another thread fail (false, an empty result).
//
// Queue order, as Win32 keeps it: posted messages first, then input (keys,
// mouse, closing by the window manager), then WM_QUIT, then WM_PAINT for a
// window with an invalid area, then WM_TIMER for a due timer: paint and timer
// messages are made only when nothing else waits. Size, activation, focus,
// DPI, cursor and destroy notifications are delivered at once, inside the
// call or inside get_message, like Win32's sent messages.

#include "vd_platform/win/types.hpp"

#include <vd_base/time.hpp>

#include <chrono>
#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace vd_platform::win {

enum class Backend { X11, Null };

// Chooses the backend, and the X display (empty: $DISPLAY), for threads that
// have not yet made a window or read a message. Default: X11 on $DISPLAY.
void configure(Backend backend, std::string display = {});
Backend configured_backend();

// Readies Xlib for one connection per thread (XInitThreads). The layer does
// it before its first connection; call it first if another part of the
// program may open one earlier.
void init_threads();

// The clock of the layer's timers (the null backend can replace it by a
// manual clock). Procedures that arm timers read the time here.
vd_base::Instant now();

struct WindowSpec {
    Hwnd parent;             // none: a top-level window
    std::string title;
    std::string class_name;  // the X class of a top-level window
    Rect rect{0, 0, 1280, 800};  // a child's place in its parent; a top-level's client size
    bool visible = false;    // a child only: shown at once
    int control_id = 0;      // the id a child reports in WM_COMMAND
    WndProc proc;            // none: def_window_proc
};

std::expected<Hwnd, std::string> create_window(WindowSpec want);
// A push button drawn by the layer; a click sends WM_COMMAND (id, BN_CLICKED)
// with the button as lparam to its parent.
std::expected<Hwnd, std::string> create_button(Hwnd parent, std::string text, int id, Rect rect);

// Sends WM_DESTROY to the window and then to its children, and removes them;
// posts to them fail from then on.
bool destroy_window(Hwnd hwnd);
bool is_window(Hwnd hwnd);               // any thread
bool on_window_thread(Hwnd hwnd);        // true on the thread that owns the window
Hwnd get_parent(Hwnd hwnd);
int control_id(Hwnd hwnd);

// WM_CLOSE destroys the window; WM_SETCURSOR shows the arrow; WM_MOUSEWHEEL
// and WM_MOUSEHWHEEL go on to the parent; everything else returns 0.
LResult def_window_proc(Hwnd hwnd, std::uint32_t message, WParam wparam, LParam lparam);

// Calls the window's procedure now (owning thread only; 0 otherwise).
LResult send_message(Hwnd hwnd, std::uint32_t message, WParam wparam, LParam lparam);
// Any thread. False, and nothing queued, when the window is gone.
bool post_message(Hwnd hwnd, std::uint32_t message, WParam wparam = 0, LParam lparam = 0);
void post_quit_message(int exit_code);

// Waits for the next message of this thread; false for WM_QUIT.
bool get_message(Msg& msg);
// The next message if one is ready now (WM_QUIT included), without waiting.
bool peek_message(Msg& msg);
LResult dispatch_message(const Msg& msg);

// One-shot timers by id: WM_TIMER comes once, after the delay, when the queue
// is otherwise empty. Setting an id again replaces its pending timer.
bool set_timer(Hwnd hwnd, std::uintptr_t id, std::chrono::milliseconds delay);
bool kill_timer(Hwnd hwnd, std::uintptr_t id);

bool invalidate_rect(Hwnd hwnd);
bool invalidate_rect(Hwnd hwnd, Rect area);
bool validate_rect(Hwnd hwnd);

Rect get_client_rect(Hwnd hwnd);         // (0, 0, width, height)
// A child: its place in the parent. A top-level: its client size (the
// position is a request the window manager may ignore). WM_SIZE is sent at
// once when the size changes.
bool move_window(Hwnd hwnd, Rect rect);
// A top-level window's client size, where it stands.
bool set_window_size(Hwnd hwnd, int width, int height);

enum class Show { Hide, Show, ShowNoActivate, Minimize, Restore };
bool show_window(Hwnd hwnd, Show how);
bool is_window_visible(Hwnd hwnd);
bool is_iconic(Hwnd hwnd);

// The keyboard focus among the windows of this thread; WM_KILLFOCUS and
// WM_SETFOCUS are sent at once while the top-level window is active, and
// when it next becomes active otherwise. Returns the previous focus.
Hwnd set_focus(Hwnd hwnd);
Hwnd get_focus();

// Mouse input goes to the capture window until release_capture (an active
// pointer grab on the X server). Losing it, to release_capture, set_capture of
// another window, a popup menu, or the window being hidden or destroyed,
// sends WM_CAPTURECHANGED.
Hwnd set_capture(Hwnd hwnd);
bool release_capture();
Hwnd get_capture();

// Asks the window manager to activate the window (restoring it when
// minimised). WM_ACTIVATE follows when the window manager does it.
bool set_foreground_window(Hwnd hwnd);
// The active top-level window of this process, from any thread.
Hwnd get_foreground_window();

bool set_window_text(Hwnd hwnd, std::string_view utf8);
std::string get_window_text(Hwnd hwnd);

struct IconImage {
    int width = 0;
    int height = 0;
    std::vector<std::uint32_t> argb;  // 0xAARRGGBB, straight alpha, rows top to bottom
};
bool set_window_icon(Hwnd hwnd, std::span<const IconImage> sizes);
bool set_min_size(Hwnd hwnd, int width, int height);

// Xft.dpi of the X server's resources, 96 when it is not set.
int get_dpi_for_window(Hwnd hwnd);
// The dpi a resource text (RESOURCE_MANAGER) gives: Xft.dpi rounded, 96 without one.
int dpi_from_resources(std::string_view resources);

Point get_cursor_pos();                  // screen coordinates
Point client_to_screen(Hwnd hwnd, Point p);
Point screen_to_client(Hwnd hwnd, Point p);

// For a presenter drawing into the window from another thread over its own
// connection: the X window id (0 on the null backend) and the display name.
std::uint64_t native_window(Hwnd hwnd);
std::string native_display();

}  // namespace vd_platform::win
