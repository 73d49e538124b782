#pragma once
// Controls of the null backend, the stand-in for the X server in unit tests:
// windows, queues, timers, focus and painting work as on X, while these calls
// play the window manager and the user. Painting goes to an image per window
// that a test can read back.

#include "vd_platform/win/menu.hpp"
#include "vd_platform/win/types.hpp"

#include <vd_base/time.hpp>

#include <cstdint>
#include <optional>
#include <vector>

namespace vd_platform::win::null {

// Replaces the layer's clock, process-wide, by one that moves only on advance.
void use_manual_clock(vd_base::Instant start);
// Moves the manual clock on and wakes every window thread to look at its timers.
void advance(vd_base::Duration by);
void use_real_clock();

// The dpi every window reports; each window thread sends WM_DPICHANGED to its
// top-level windows at its next message.
void set_dpi(int dpi);

// The window manager activates or deactivates a top-level window of the calling thread.
void activate(Hwnd top);
void deactivate(Hwnd top);
// The computer woke: WM_POWERBROADCAST goes to every top-level window, as
// the logind watch sends it on an X server.
void resume_from_sleep();

// Another program takes the keyboard (keyboard grabs of this thread fail
// with "keyboard grab: another program holds the keyboard") or lets it go;
// letting go sends WM_KEYBOARD_FREED to the active top-level window when
// `notify` is set, as the X server's focus notice after a grab does.
void hold_keyboard(bool held, bool notify = true);

// The window manager's close button: WM_CLOSE is queued as input.
void close(Hwnd top);

// The user's input, queued for get_message like input from an X server.
// Keys are typed into a top-level window (they go to the focus, after the
// keyboard grab's filter); mouse messages go to the window given, in its
// client coordinates (to the capture window when there is one).
void key(Hwnd top, std::uint16_t scan, bool down);
void mouse(Hwnd hwnd, std::uint32_t message, Point client, WParam wparam = 0);

struct Image {
    int width = 0;
    int height = 0;
    std::vector<std::uint32_t> pixels;  // 0xAARRGGBB
    std::uint32_t at(int x, int y) const { return pixels[static_cast<std::size_t>(y * width + x)]; }
};
// What the last paints left in the window (without its children).
Image snapshot(Hwnd hwnd);

struct ShownMenu {
    Menu menu;
    Point at;
    Hwnd owner;
};
// The last popup menu shown on the calling thread.
std::optional<ShownMenu> last_menu();
// The choice the next popup menu of the calling thread returns (0: dismissed).
void answer_next_menu(int id);

}  // namespace vd_platform::win::null
