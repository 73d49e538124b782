/*
 * Runs a private Xvfb for a test, with openbox if asked, and points the window layer at it.
 * Starting goes step by step: the server reports its display number, a connection is opened, the
 * window manager must prove that it works, and the layer is configured last. The helpers then act
 * on that display from outside the layer: they press keys, take pictures, and read or set
 * properties. They share the one connection and sync where the server must have caught up before
 * they return.
 */
#include "xserver.hpp"

#include <dlfcn.h>

#include <vd_platform/win/window.hpp>

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>

#include <cstdio>
#include <stdexcept>
#include <thread>

namespace vd_test {

namespace {

bool has_wm(Display* dpy) {
    Atom check = XInternAtom(dpy, "_NET_SUPPORTING_WM_CHECK", False);
    Atom type = None;
    int format = 0;
    unsigned long count = 0;
    unsigned long after = 0;
    unsigned char* data = nullptr;
    bool found = false;
    // Asks for one item of type WINDOW. A property of another type yields a count of 0 and so does
    // not pass as a window manager.
    if (XGetWindowProperty(dpy, DefaultRootWindow(dpy), check, 0, 1, False, XA_WINDOW, &type, &format, &count, &after,
                           &data) == Success &&
        data) {
        found = count == 1;
        XFree(data);
    }
    return found;
}

// The window manager announces itself before it is ready, and drops the map
// requests that come in meanwhile: it is ready once it maps a window.
bool manages_a_window(Display* dpy) {
    ::Window probe = XCreateSimpleWindow(dpy, DefaultRootWindow(dpy), 0, 0, 10, 10, 0, 0, 0);
    // A new probe is mapped on each call, since a request dropped earlier would not be repeated.
    XMapWindow(dpy, probe);
    XSync(dpy, False);
    bool mapped = false;
    // Waits up to about 200 ms, then gives up so that the caller can check its deadline and try
    // again.
    for (int i = 0; i < 20 && !mapped; ++i) {
        XWindowAttributes a{};
        XGetWindowAttributes(dpy, probe, &a);
        mapped = a.map_state == IsViewable;
        if (!mapped) std::this_thread::sleep_for(std::chrono::milliseconds{10});
    }
    XDestroyWindow(dpy, probe);
    XSync(dpy, False);
    return mapped;
}

}  // namespace

std::unique_ptr<XServer> XServer::start(bool window_manager) {
    // Comes ahead of the Xlib calls below, because Xlib has to be prepared for threads first.
    vd_platform::win::init_threads();
    // Owned from the start, so a throw further down runs the destructor, which stops whatever is
    // already running.
    std::unique_ptr<XServer> x{new XServer};
    // -displayfd picks a free display number and writes it to standard output.
    x->xvfb_.emplace(vd_testsupport::Process::start(
        {"Xvfb", "-displayfd", "1", "-screen", "0", "1280x1024x24", "-nolisten", "tcp", "-noreset"}));
    // One deadline of 20 seconds covers the server and the window manager together.
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds{20};
    while (x->display_.empty()) {
        if (std::chrono::steady_clock::now() > deadline || !x->xvfb_->running()) {
            throw std::runtime_error("Xvfb did not start: " + x->xvfb_->output());
        }
        std::string out = x->xvfb_->output();
        std::size_t pos = 0;
        while (pos < out.size()) {
            auto end = out.find('\n', pos);
            // A line without its newline may be half a number, so it is left for the next round.
            if (end == std::string::npos) break;
            std::string line = out.substr(pos, end - pos);
            pos = end + 1;
            // The output can hold other messages too. A line made up of digits alone is the
            // display number: 99 gives ":99".
            if (!line.empty() && line.find_first_not_of("0123456789") == std::string::npos) x->display_ = ":" + line;
        }
        if (x->display_.empty()) std::this_thread::sleep_for(std::chrono::milliseconds{10});
    }
    x->dpy_ = XOpenDisplay(x->display_.c_str());
    if (!x->dpy_) throw std::runtime_error("cannot connect to " + x->display_);
    if (window_manager) {
        // The home and configuration directories are the test's own, so settings of the user
        // running it have no influence.
        auto home = x->home_.path().string();
        x->wm_.emplace(vd_testsupport::Process::start(
            {"openbox", "--sm-disable"},
            {{"DISPLAY", x->display_}, {"HOME", home}, {"XDG_CONFIG_HOME", home + "/config"},
             {"XDG_CACHE_HOME", home + "/cache"}, {"XDG_DATA_HOME", home + "/data"}}));
        while (!has_wm(x->dpy_) || !manages_a_window(x->dpy_)) {
            if (std::chrono::steady_clock::now() > deadline || !x->wm_->running()) {
                throw std::runtime_error("openbox did not start: " + x->wm_->output());
            }
            std::this_thread::sleep_for(std::chrono::milliseconds{10});
        }
    }
    vd_platform::win::configure(vd_platform::win::Backend::X11, x->display_);
    return x;
}

XServer::~XServer() {
    // The connection goes first: if the server died under it, Xlib would treat that as a fatal
    // error and end the process.
    if (dpy_) XCloseDisplay(dpy_);
    if (wm_) wm_->stop();
    if (xvfb_) xvfb_->stop();
}

// True means that the tool ran and exited with 0. A run longer than 20 seconds counts as failure.
bool XServer::xdotool(const std::vector<std::string>& args) {
    std::vector<std::string> argv{"xdotool"};
    argv.insert(argv.end(), args.begin(), args.end());
    auto p = vd_testsupport::Process::start(argv, {{"DISPLAY", display_}});
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds{20};
    while (p.running()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds{5});
    }
    int status = p.stop();
    if (status != 0) std::fprintf(stderr, "xdotool failed: %s\n", p.output().c_str());
    return status == 0;
}

// Takes an X keycode, 8 above the evdev code, and returns once the server has processed the event.
void XServer::key(unsigned keycode, bool press) {
    XTestFakeKeyEvent(dpy_, keycode, press ? True : False, CurrentTime);
    XSync(dpy_, False);
}

// Gives an empty Shot if the window's attributes or its image cannot be had.
XServer::Shot XServer::screenshot(std::uint64_t window) {
    Shot shot;
    XSync(dpy_, False);
    XWindowAttributes attrs{};
    if (!XGetWindowAttributes(dpy_, window, &attrs)) return shot;
    XImage* img = XGetImage(dpy_, window, 0, 0, static_cast<unsigned>(attrs.width),
                            static_cast<unsigned>(attrs.height), AllPlanes, ZPixmap);
    if (!img) return shot;
    shot.width = attrs.width;
    shot.height = attrs.height;
    shot.pixels.resize(static_cast<std::size_t>(shot.width) * static_cast<std::size_t>(shot.height));
    for (int y = 0; y < shot.height; ++y) {
        for (int x = 0; x < shot.width; ++x) {
            // Pixels lie row by row: in a window 100 wide, x 5 and y 2 is element 205. The mask
            // drops the unused top byte so that colours compare equal.
            shot.pixels[static_cast<std::size_t>(y * shot.width + x)] =
                static_cast<std::uint32_t>(XGetPixel(img, x, y) & 0xFFFFFF);
        }
    }
    XDestroyImage(img);
    return shot;
}

std::optional<std::string> XServer::text_property(std::uint64_t window, const char* name) {
    Atom atom = XInternAtom(dpy_, name, False);
    Atom type = None;
    int format = 0;
    unsigned long count = 0;
    unsigned long after = 0;
    unsigned char* data = nullptr;
    // The length is counted in units of four bytes, so this reads up to 256 KiB.
    if (XGetWindowProperty(dpy_, window, atom, 0, 1 << 16, False, AnyPropertyType, &type, &format, &count, &after,
                           &data) != Success ||
        !data) {
        return std::nullopt;
    }
    // Built with the count, so zero bytes inside the value are kept, as in a property that holds
    // several strings.
    std::string out{reinterpret_cast<char*>(data), count};
    XFree(data);
    if (format != 8) return std::nullopt;
    return out;
}

// A missing property, another type or another format gives an empty vector.
std::vector<long> XServer::long_property(std::uint64_t window, const char* name, const char* type_name) {
    Atom atom = XInternAtom(dpy_, name, False);
    Atom wanted = XInternAtom(dpy_, type_name, False);
    Atom type = None;
    int format = 0;
    unsigned long count = 0;
    unsigned long after = 0;
    unsigned char* data = nullptr;
    std::vector<long> out;
    if (XGetWindowProperty(dpy_, window, atom, 0, 1 << 20, False, wanted, &type, &format, &count, &after, &data) !=
            Success ||
        !data) {
        return out;
    }
    // Xlib hands out 32-bit items as long, which takes 8 bytes on 64-bit Linux, so the data must
    // be read as long.
    if (format == 32) out.assign(reinterpret_cast<long*>(data), reinterpret_cast<long*>(data) + count);
    XFree(data);
    return out;
}

void XServer::set_root_text(const char* name, const std::string& value) {
    Atom atom = XInternAtom(dpy_, name, False);
    XChangeProperty(dpy_, DefaultRootWindow(dpy_), atom, XA_STRING, 8, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(value.data()), static_cast<int>(value.size()));
    // Without the sync the new value could still sit in the output buffer when the caller goes on.
    XSync(dpy_, False);
}

// Searches depth first, starting with the given window itself, and returns 0 if no window has the
// class.
std::uint64_t find_by_class(Display* dpy, std::uint64_t from, const char* wanted) {
    XClassHint hint{};
    if (XGetClassHint(dpy, from, &hint)) {
        bool match = hint.res_class && std::string{hint.res_class} == wanted;
        // Both strings belong to the caller and are freed before the early return.
        if (hint.res_name) XFree(hint.res_name);
        if (hint.res_class) XFree(hint.res_class);
        if (match) return from;
    }
    ::Window root = 0, parent = 0, *children = nullptr;
    unsigned n = 0;
    std::uint64_t found = 0;
    if (XQueryTree(dpy, from, &root, &parent, &children, &n)) {
        for (unsigned i = 0; i < n && !found; ++i) found = find_by_class(dpy, children[i], wanted);
        if (children) XFree(children);
    }
    return found;
}

// Loads the first driver found and keeps it: the handle is not closed, and RTLD_NODELETE holds the
// library in memory even when others close theirs. If neither path loads, nothing happens.
void keep_gl_driver_loaded() {
    for (const char* path : {"/usr/lib/x86_64-linux-gnu/dri/swrast_dri.so", "/usr/lib/dri/swrast_dri.so"}) {
        if (dlopen(path, RTLD_NOW | RTLD_NODELETE)) return;
    }
}

}  // namespace vd_test
