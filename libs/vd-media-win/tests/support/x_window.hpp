#pragma once
// A window as the session window would be: the screen's default visual, on a
// connection of the test's own, read back with XGetImage (what reached the
// screen, not what GL thinks it drew).

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>

struct _XDisplay;

namespace vd_media_win_test {

struct Rgb {
    int r = 0, g = 0, b = 0;
};

class XWindow {
public:
    XWindow(const std::string& display, unsigned width, unsigned height);
    ~XWindow();
    XWindow(const XWindow&) = delete;
    XWindow& operator=(const XWindow&) = delete;

    std::uint64_t id() const { return window_; }
    void resize(unsigned width, unsigned height);
    void destroy();

    // The whole window as it is on the screen now.
    class Image {
    public:
        Rgb at(int x, int y) const;
        unsigned width = 0, height = 0;
        std::vector<std::uint32_t> pixels;
    };
    Image capture() const;
    // Captures until `ready` holds for the image (the presenter's swap travels on
    // another connection); the last capture either way.
    Image capture_when(const std::function<bool(const Image&)>& ready,
                       std::chrono::milliseconds timeout = std::chrono::milliseconds{5000}) const;

private:
    _XDisplay* display_ = nullptr;
    std::uint64_t window_ = 0;
};

// Each channel within `tolerance`.
bool near(Rgb a, Rgb b, int tolerance);

}  // namespace vd_media_win_test
