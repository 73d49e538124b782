#pragma once
// What the tests of a real session window on an X server share: the log the
// window wrote, and closing the window before the X server goes.

#include "vd_viewer/log.hpp"
#include "vd_viewer/win/session_window.hpp"

#include <fstream>
#include <sstream>
#include <string>

namespace vd_viewer_test {

inline std::string read_log() {
    std::ifstream in{vd_viewer::log_path()};
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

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
