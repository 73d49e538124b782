#pragma once
// A private X server for one test: Xvfb on a display number it picks itself,
// optionally with openbox as the window manager, and the test's own
// connection to look at it (screenshots, properties, the cursor).

#include <vd_testsupport/process.hpp>
#include <vd_testsupport/temp_dir.hpp>

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

typedef struct _XDisplay Display;

namespace vd_test {

class XServer {
public:
    // Throws std::runtime_error when Xvfb or the window manager does not come up.
    static std::unique_ptr<XServer> start(bool window_manager);
    ~XServer();

    const std::string& display() const { return display_; }
    Display* connection() const { return dpy_; }

    // Presses or releases a key by its X key code through XTEST (xdotool,
    // given a key name, may add modifiers of its own).
    void key(unsigned keycode, bool press);

    // Runs xdotool on this display and waits for it to finish; true when it succeeded.
    bool xdotool(const std::vector<std::string>& args);

    // The window's pixels as 0xRRGGBB, rows top to bottom.
    struct Shot {
        int width = 0;
        int height = 0;
        std::vector<std::uint32_t> pixels;
        std::uint32_t at(int x, int y) const { return pixels[static_cast<std::size_t>(y * width + x)]; }
    };
    Shot screenshot(std::uint64_t window);

    // A property of a window, as bytes (format 8) or as longs (format 32).
    std::optional<std::string> text_property(std::uint64_t window, const char* name);
    std::vector<long> long_property(std::uint64_t window, const char* name, const char* type);
    void set_root_text(const char* name, const std::string& value);

private:
    XServer() = default;
    vd_testsupport::TempDir home_{"vd-xserver"};
    std::optional<vd_testsupport::Process> xvfb_;
    std::optional<vd_testsupport::Process> wm_;
    std::string display_;
    Display* dpy_ = nullptr;
};

// The client window of that class below `from`, wherever the window manager
// put it; 0 when there is none.
std::uint64_t find_by_class(Display* dpy, std::uint64_t from, const char* wanted);

// Keeps Mesa's software driver loaded until the process ends, so that the
// leak checker can still name what the driver holds at exit.
void keep_gl_driver_loaded();

}  // namespace vd_test
