#pragma once
// What the tests of a real session window on an X server share: the log the
// window wrote, and closing the window before the X server goes.

#include "viewer_log.hpp"

#include "vd_viewer/win/session_window.hpp"

#include <string>

namespace vd_viewer_test {

// Whatever a test does after opening the window, the window and its threads
// are gone before its X server is.
struct CloseOnExit {
    vd_viewer::win::SessionWindow& window;
    ~CloseOnExit() {
        window.close();
        vd_viewer::win::wait_for_window_threads(std::chrono::seconds{10});
    }
};

}  // namespace vd_viewer_test
