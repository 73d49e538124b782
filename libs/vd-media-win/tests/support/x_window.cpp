/*
 * Opens a plain X11 window on a test's display and reads its pixels back from the server.
 * Creating, resizing and destroying each end with a round trip, so other clients see the change
 * once the call returns. Captures copy the whole window into an Image, and the waiting form
 * repeats them until a predicate holds or time runs out. The connection and window id are shared
 * by all of this, and an id of zero marks a destroyed window.
 */
#include "x_window.hpp"

#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <cstdlib>
#include <stdexcept>
#include <thread>
#include <vector>

namespace vd_media_win_test {

XWindow::XWindow(const std::string& display, unsigned width, unsigned height) {
    display_ = XOpenDisplay(display.c_str());
    if (display_ == nullptr) throw std::runtime_error("cannot open " + display);
    const int screen = DefaultScreen(display_);
    // White, so that the presenter's black is told apart from an untouched window.
    window_ = XCreateSimpleWindow(display_, RootWindow(display_, screen), 0, 0, width, height, 0,
                                  BlackPixel(display_, screen), WhitePixel(display_, screen));
    XMapWindow(display_, window_);
    XSync(display_, False);
}

XWindow::~XWindow() {
    if (display_ == nullptr) return;
    destroy();
    XCloseDisplay(display_);
}

void XWindow::destroy() {
    // Makes a second call harmless, as when the destructor follows a test that destroyed the
    // window itself; Xlib's default handler ends the process on a bad window id.
    if (window_ == 0) return;
    XDestroyWindow(display_, window_);
    XSync(display_, False);
    window_ = 0;
}

void XWindow::resize(unsigned width, unsigned height) {
    XResizeWindow(display_, window_, width, height);
    XSync(display_, False);
}

Rgb XWindow::Image::at(int x, int y) const {
    // Pixels are read as 0xRRGGBB, so 0xFF8000 gives 255, 128, 0. Coordinates are not checked
    // against the image.
    const std::uint32_t p = pixels[static_cast<std::size_t>(y) * width + static_cast<std::size_t>(x)];
    return Rgb{static_cast<int>((p >> 16) & 0xFF), static_cast<int>((p >> 8) & 0xFF), static_cast<int>(p & 0xFF)};
}

XWindow::Image XWindow::capture() const {
    XWindowAttributes a{};
    // The size is asked of the server each time, so a capture follows a resize.
    XGetWindowAttributes(display_, window_, &a);
    Image out;
    out.width = static_cast<unsigned>(a.width);
    out.height = static_cast<unsigned>(a.height);
    XImage* image = XGetImage(display_, window_, 0, 0, out.width, out.height, AllPlanes, ZPixmap);
    if (image == nullptr) throw std::runtime_error("XGetImage failed");
    out.pixels.resize(std::size_t{out.width} * out.height);
    for (unsigned y = 0; y < out.height; ++y) {
        for (unsigned x = 0; x < out.width; ++x) {
            out.pixels[std::size_t{y} * out.width + x] = static_cast<std::uint32_t>(XGetPixel(image, static_cast<int>(x), static_cast<int>(y)));
        }
    }
    XDestroyImage(image);
    return out;
}

XWindow::Image XWindow::capture_when(const std::function<bool(const Image&)>& ready,
                                     std::chrono::milliseconds timeout) const {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        Image image = capture();
        // On timeout the last image is returned all the same, so callers have to check its
        // content.
        if (ready(image) || std::chrono::steady_clock::now() > deadline) return image;
        std::this_thread::sleep_for(std::chrono::milliseconds{5});
    }
}

bool near(Rgb a, Rgb b, int tolerance) {
    return std::abs(a.r - b.r) <= tolerance && std::abs(a.g - b.g) <= tolerance && std::abs(a.b - b.b) <= tolerance;
}

}  // namespace vd_media_win_test
