#pragma once
// The host's displays and the view size. A host with several displays
// streams one; the user picks another from the bar's menu and the window asks
// for it with "display" (the host's next "displays" confirms the switch). A
// host offering "view" is told the size of the picture area once it settles.
// Window thread only.

#include <cstddef>

namespace vd_viewer::win {
class Window;
}

namespace vd_viewer::win::displays {

// WM_COMMAND 1000 + index: ask the host for that display.
void choose(Window& window, std::size_t index);
// Timer 2 (300 ms after the screen's last resize) and the host's features:
// sends the screen's client size when the host wants it and it changed.
void send_view_size(Window& window);

}  // namespace vd_viewer::win::displays
