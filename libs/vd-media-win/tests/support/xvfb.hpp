#pragma once
// A private X server for one test: Xvfb on a display number it picks itself
// (-displayfd), so tests run side by side.

#include <vd_testsupport/process.hpp>

#include <optional>
#include <string>

namespace vd_media_win_test {

class Xvfb {
public:
    // Throws when the server does not come up.
    Xvfb();
    const std::string& display() const { return display_; }

private:
    std::optional<vd_testsupport::Process> process_;
    std::string display_;
};

// Keeps the loaded GL driver in memory until the process ends, so that leak
// reports at exit can name it (and the driver's own one-time allocations are
// told apart from ours).
void pin_gl_driver();

}  // namespace vd_media_win_test
