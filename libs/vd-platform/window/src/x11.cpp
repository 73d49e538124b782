// The X server backend: one Xlib connection per window thread, its events
// turned into the layer's messages.

#include "state.hpp"

#include <vd_base/log.hpp>

#include <X11/XKBlib.h>
#include <X11/Xatom.h>
#include <X11/Xcursor/Xcursor.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <mutex>
#include <thread>

namespace vd_platform::win {

namespace {

// Drives windows through Xlib: calls on a window become X requests, and X events become messages,
// pending input and repaint areas. make_x11_native opens the connection and hands it to an
// X11Native, which keeps it until destruction. For events, pump drains the queue and translate
// finds the window and passes the event on. Xlib buffers requests, so methods whose effect must
// reach the server promptly flush or sync themselves, while the rest go out with a later flush or
// read. init_threads has to come before the first connection, and make_x11_native sees to that
// order.
std::once_flag x_once;

// Replaces Xlib's default handler, which would end the process. Errors arrive after the request
// that caused them, so a request without a reply can fail with this log line as its sole trace.
// The handler must not send requests on the display itself, and Xlib ignores what it returns.
int on_x_error(Display*, XErrorEvent* e) {
    // Requests on windows the server has already dropped (a race with the
    // window manager or a closing window) are expected; none is fatal here.
    vd_base::log::debug(detail::log_target, "X error {} on request {}.{} for resource {:#x}",
                        static_cast<int>(e->error_code), static_cast<int>(e->request_code),
                        static_cast<int>(e->minor_code), e->resourceid);
    return 0;
}

}  // namespace

// Window threads may get here together; call_once makes the later ones wait until Xlib's locking
// is set up. The error handler is shared by the whole process, not set per connection.
void init_threads() {
    std::call_once(x_once, [] {
        XInitThreads();
        XSetErrorHandler(on_x_error);
    });
}

namespace detail {
namespace {

// StructureNotifyMask brings the ConfigureNotify events that size and position tracking rely on,
// and FocusChangeMask those behind activation.
constexpr long top_events = ExposureMask | StructureNotifyMask | FocusChangeMask | KeyPressMask | KeyReleaseMask |
                            ButtonPressMask | ButtonReleaseMask | PointerMotionMask | EnterWindowMask |
                            LeaveWindowMask | PropertyChangeMask;
// Children leave out key events, so the server passes a key pressed over a child up to the
// top-level window, which selects them.
constexpr long child_events =
    ExposureMask | ButtonPressMask | ButtonReleaseMask | PointerMotionMask | EnterWindowMask | LeaveWindowMask;
constexpr long menu_events = child_events | KeyPressMask | KeyReleaseMask;
// Unsigned, unlike the masks above, because XGrabPointer takes its event mask as an unsigned int.
constexpr unsigned pointer_grab_events = ButtonPressMask | ButtonReleaseMask | PointerMotionMask;

// Owns the connection and the two resources it makes on demand, the arrow cursor and the graphics
// context. It keeps no list of windows: each call gets the WindowData, whose native field holds
// the X id, and events are matched through the ThreadState passed to pump.
class X11Native final : public Native {
public:
    X11Native(Display* dpy) : dpy_(dpy), screen_(DefaultScreen(dpy)), root_(RootWindow(dpy, screen_)) {
        // The order here is the order of the indexes below; a name added in the middle shifts each
        // one after it.
        const char* names[] = {"WM_PROTOCOLS",       "WM_DELETE_WINDOW",
                               "_NET_WM_NAME",       "UTF8_STRING",
                               "_NET_WM_ICON",       "_NET_ACTIVE_WINDOW",
                               "_NET_WM_USER_TIME",  "WM_STATE",
                               "_NET_WM_PID",        "_NET_WM_WINDOW_TYPE",
                               "_NET_WM_WINDOW_TYPE_POPUP_MENU", "_NET_SUPPORTING_WM_CHECK"};
        Atom atoms[std::size(names)];
        // One call fetches all the atoms in a batch instead of a round trip for each name. False
        // lets the server create those that don't exist yet.
        XInternAtoms(dpy_, const_cast<char**>(names), static_cast<int>(std::size(names)), False, atoms);
        wm_protocols_ = atoms[0];
        wm_delete_ = atoms[1];
        net_wm_name_ = atoms[2];
        utf8_ = atoms[3];
        net_wm_icon_ = atoms[4];
        net_active_ = atoms[5];
        net_user_time_ = atoms[6];
        wm_state_ = atoms[7];
        net_pid_ = atoms[8];
        net_type_ = atoms[9];
        net_type_menu_ = atoms[10];
        net_wm_check_ = atoms[11];
        // cairo's RGB24 pixels are what a 24-bit TrueColor visual takes, byte for byte.
        Visual* v = DefaultVisual(dpy_, screen_);
        int depth = DefaultDepth(dpy_, screen_);
        // end_paint copies cairo's pixels without conversion, so the masks have to match exactly.
        // Otherwise windows still work and get messages, but nothing is drawn in them.
        truecolor_ = (depth == 24 || depth == 32) && v->red_mask == 0xFF0000 && v->green_mask == 0xFF00 &&
                     v->blue_mask == 0xFF;
        if (!truecolor_) vd_base::log::warn(log_target, "X display: not a 24-bit TrueColor screen; windows stay unpainted");
        // Repeats of a held key come as presses alone, as Windows sends them.
        Bool supported = False;
        // Without this the server sends a release before each repeated press, and a held key would
        // look as if it were tapped again and again.
        XkbSetDetectableAutoRepeat(dpy_, True, &supported);
        // Xft.dpi lives in the root window's RESOURCE_MANAGER: watch it change.
        XSelectInput(dpy_, root_, PropertyChangeMask);
    }

    // The cursor and the context must be freed while the connection is still open. Closing it also
    // makes the server drop any windows left on it.
    ~X11Native() override {
        if (arrow_) XFreeCursor(dpy_, arrow_);
        if (gc_) XFreeGC(dpy_, gc_);
        XCloseDisplay(dpy_);
    }

    // Creates the server window and stores its id in w.native. Position is relative to the parent,
    // or to the root for a top-level window. Top-level windows and menus stay unmapped until show,
    // while a child already marked visible is mapped here.
    std::expected<void, std::string> create(WindowData& w, const WindowData* parent) override {
        XSetWindowAttributes a{};
        a.background_pixmap = None;  // the procedure paints everything; no flash of a background
        // On a resize the server keeps the old pixels at the top left, so growing exposes the new
        // strips rather than the whole window.
        a.bit_gravity = NorthWestGravity;
        unsigned long mask = CWBackPixmap | CWBitGravity | CWEventMask;
        a.event_mask = parent ? child_events : top_events;
        if (w.kind == Kind::Menu) {
            a.event_mask = menu_events;
            // The window manager leaves such a window alone: no frame, no placement and no focus
            // handling, so the menu appears exactly where it was put.
            a.override_redirect = True;
            a.save_under = True;
            // The server reads an attribute only if its bit is in the mask; setting the field
            // alone has no effect.
            mask |= CWOverrideRedirect | CWSaveUnder;
        }
        ::Window x = XCreateWindow(dpy_, parent ? parent->native : root_, w.rect.left, w.rect.top,
                                   static_cast<unsigned>(std::max(w.rect.width(), 1)),
                                   static_cast<unsigned>(std::max(w.rect.height(), 1)), 0, CopyFromParent,
                                   InputOutput, CopyFromParent, mask, &a);
        if (x == None) return std::unexpected(std::string{"XCreateWindow failed"});
        // The id has to be stored before set_title below, which works on w.native.
        w.native = x;
        if (!parent) {
            if (w.kind == Kind::Menu) {
                XChangeProperty(dpy_, x, net_type_, XA_ATOM, 32, PropModeReplace,
                                reinterpret_cast<const unsigned char*>(&net_type_menu_), 1);
            } else {
                // With this protocol the window manager asks for a close by ClientMessage, which
                // translate turns into WM_CLOSE. Without it, closing the window could cut the
                // whole connection.
                Atom protocols[] = {wm_delete_};
                XSetWMProtocols(dpy_, x, protocols, 1);
                XClassHint cls{const_cast<char*>(w.class_name.c_str()), const_cast<char*>(w.class_name.c_str())};
                XSetClassHint(dpy_, x, &cls);
                XWMHints hints{};
                hints.flags = InputHint | StateHint;
                hints.input = True;
                hints.initial_state = NormalState;
                XSetWMHints(dpy_, x, &hints);
                // Held in a long because Xlib reads format 32 data in units of long; passing the
                // address of an int would make it read too far where long is 64 bits.
                long pid = static_cast<long>(::getpid());
                XChangeProperty(dpy_, x, net_pid_, XA_CARDINAL, 32, PropModeReplace,
                                reinterpret_cast<const unsigned char*>(&pid), 1);
                set_title(w);
            }
        }
        if (parent && w.visible) XMapWindow(dpy_, x);
        // Another connection (a presenter on its own thread) may use the
        // window as soon as this returns: it must exist on the server by then.
        XFlush(dpy_);
        return {};
    }

    // The server destroys the children along with the window, so their ids die too. The request
    // isn't flushed here and leaves with later traffic.
    void destroy(WindowData& w) override {
        if (w.native) XDestroyWindow(dpy_, w.native);
    }

    // Flushes so the change shows even if the thread doesn't return to its event loop soon.
    void show(WindowData& w, Show how) override {
        show_now(w, how);
        XFlush(dpy_);
    }

    // Menus and children know just two states, so each value other than Hide maps them. Top-level
    // windows need the window manager's cooperation and get a case for each value.
    void show_now(WindowData& w, Show how) {
        if (w.kind == Kind::Menu) {
            if (how == Show::Hide) XUnmapWindow(dpy_, w.native);
            else XMapRaised(dpy_, w.native);
            return;
        }
        if (w.parent) {
            if (how == Show::Hide) XUnmapWindow(dpy_, w.native);
            else XMapWindow(dpy_, w.native);
            return;
        }
        switch (how) {
            // Withdrawing also sends the root a synthetic UnmapNotify, which makes the window
            // manager let go of a window that is iconic and so already unmapped. A plain unmap
            // would go unnoticed there.
            case Show::Hide: XWithdrawWindow(dpy_, w.native, screen_); break;
            case Show::Show: XMapWindow(dpy_, w.native); break;
            case Show::ShowNoActivate: {
                // A user time of 0 asks the window manager not to focus the window as it maps.
                long zero = 0;
                XChangeProperty(dpy_, w.native, net_user_time_, XA_CARDINAL, 32, PropModeReplace,
                                reinterpret_cast<const unsigned char*>(&zero), 1);
                XMapWindow(dpy_, w.native);
                break;
            }
            case Show::Minimize:
                // A window that isn't shown can't be iconified by request, as the window manager
                // doesn't manage it yet. It is mapped with an initial state of iconic instead.
                if (!w.visible) {
                    XWMHints hints{};
                    // XSetWMHints replaces the whole property, so the input hint from create has
                    // to be given again or it would be lost.
                    hints.flags = InputHint | StateHint;
                    hints.input = True;
                    hints.initial_state = IconicState;
                    XSetWMHints(dpy_, w.native, &hints);
                    XMapWindow(dpy_, w.native);
                } else {
                    XIconifyWindow(dpy_, w.native, screen_);
                }
                break;
            case Show::Restore:
                // Mapping takes a window out of the iconic state; it doesn't promise focus, so
                // activation is asked for separately.
                XMapWindow(dpy_, w.native);
                activate(w);
                break;
        }
    }

    // Must be called while w.rect still holds the old position, as the choice of request depends
    // on it. Sizes are raised to 1 because X refuses a zero width or height.
    void move(WindowData& w, Rect r) override {
        auto width = static_cast<unsigned>(std::max(r.width(), 1));
        auto height = static_cast<unsigned>(std::max(r.height(), 1));
        // For a pure resize the position is left out of the request, so the window manager isn't
        // asked to place the window anew. Going from {100,50,500,350} to {100,50,700,450} takes
        // this path.
        if (!w.parent && w.kind != Kind::Menu && r.left == w.rect.left && r.top == w.rect.top) {
            XResizeWindow(dpy_, w.native, width, height);
        } else {
            XMoveResizeWindow(dpy_, w.native, r.left, r.top, width, height);
        }
    }

    // Writes the text twice: window managers that follow the newer convention read _NET_WM_NAME,
    // older tools read WM_NAME. The length is passed in bytes, so no terminator is needed.
    void set_title(WindowData& w) override {
        const auto* bytes = reinterpret_cast<const unsigned char*>(w.text.data());
        int n = static_cast<int>(w.text.size());
        XChangeProperty(dpy_, w.native, net_wm_name_, utf8_, 8, PropModeReplace, bytes, n);
        XChangeProperty(dpy_, w.native, XA_WM_NAME, utf8_, 8, PropModeReplace, bytes, n);
    }

    // Packs the images one after another as width, height and then the pixels by row. A 16x16 and
    // a 32x32 image together take 2 + 256 + 2 + 1024 = 1284 entries.
    void set_icon(WindowData& w, std::span<const IconImage> sizes) override {
        // Format 32 property data is an array of long, whatever its width.
        std::vector<long> data;
        for (auto& img : sizes) {
            auto count = static_cast<std::size_t>(img.width) * static_cast<std::size_t>(img.height);
            // A negative side turns count into a huge number, so the signs are tested before count
            // is used. A bad image is skipped and the others still go in.
            if (img.width <= 0 || img.height <= 0 || img.argb.size() < count) continue;
            data.push_back(img.width);
            data.push_back(img.height);
            for (std::size_t i = 0; i < count; ++i) data.push_back(static_cast<long>(img.argb[i]));
        }
        // The length counts entries, not bytes. With no usable image the property is written
        // empty, replacing any earlier icon.
        XChangeProperty(dpy_, w.native, net_wm_icon_, XA_CARDINAL, 32, PropModeReplace,
                        reinterpret_cast<const unsigned char*>(data.data()), static_cast<int>(data.size()));
    }

    // The minimum is a hint the window manager applies when a person resizes; move doesn't consult
    // it. Each call replaces the whole size hints property.
    void set_min_size(WindowData& w, int width, int height) override {
        XSizeHints* hints = XAllocSizeHints();
        if (!hints) return;
        hints->flags = PMinSize;
        hints->min_width = std::max(width, 1);
        hints->min_height = std::max(height, 1);
        XSetWMNormalHints(dpy_, w.native, hints);
        XFree(hints);
    }

    // Asks for activation and doesn't wait for it: true means the request was sent. Whether the
    // window got the focus shows later, when translate sees a FocusIn.
    bool activate(WindowData& w) override {
        if (has_window_manager()) {
            XEvent e{};
            e.xclient.type = ClientMessage;
            e.xclient.window = w.native;
            e.xclient.message_type = net_active_;
            e.xclient.format = 32;
            e.xclient.data.l[0] = 2;  // as a pager asks: window managers grant it without focus-stealing checks
            e.xclient.data.l[1] = static_cast<long>(ts().last_time);
            // The message goes to the root with the substructure masks because that is where a
            // window manager listens for such requests.
            XSendEvent(dpy_, root_, False, SubstructureRedirectMask | SubstructureNotifyMask, &e);
        } else {
            // Nobody is there to answer a request, so the window is raised and focused directly.
            // It has to be mapped first, as X refuses focus to a window that can't be seen.
            XMapRaised(dpy_, w.native);
            XSetInputFocus(dpy_, w.native, RevertToParent, CurrentTime);
        }
        XFlush(dpy_);
        return true;
    }

    // Reads WM_STATE, which the window manager writes on the windows it manages. A missing
    // property, as on a window never shown, counts as not iconic.
    bool is_iconic(WindowData& w) override {
        Atom type = None;
        int format = 0;
        unsigned long count = 0;
        unsigned long after = 0;
        unsigned char* data = nullptr;
        bool iconic = false;
        if (XGetWindowProperty(dpy_, w.native, wm_state_, 0, 2, False, wm_state_, &type, &format, &count, &after,
                               &data) == Success &&
            data) {
            // The state is the first entry, and format 32 data comes back as an array of long.
            if (format == 32 && count >= 1) iconic = reinterpret_cast<long*>(data)[0] == IconicState;
            XFree(data);
        }
        return iconic;
    }

    // Asks the server where the window's (0,0) lies on the root, a round trip each time. This
    // gives the right answer for children and for windows inside a window manager's frame, where
    // the recorded rectangle alone would not.
    Point origin(WindowData& w) override {
        int x = 0;
        int y = 0;
        ::Window child = None;
        XTranslateCoordinates(dpy_, w.native, root_, 0, 0, &x, &y, &child);
        return Point{x, y};
    }

    Point pointer() override {
        ::Window r = None;
        ::Window c = None;
        int rx = 0;
        int ry = 0;
        int wx = 0;
        int wy = 0;
        unsigned mask = 0;
        // Xlib wants a place for each result, though just the position on the root is used.
        XQueryPointer(dpy_, root_, &r, &c, &rx, &ry, &wx, &wy, &mask);
        return Point{rx, ry};
    }

    // Comes from data Xlib holds for the connection, so it costs no round trip.
    Rect screen() override { return Rect{0, 0, DisplayWidth(dpy_, screen_), DisplayHeight(dpy_, screen_)}; }

    // Painting happens in memory and the painted area goes to the window in
    // one XPutImage: no flicker, the same pixels as the null backend draws,
    // and no cairo state tied to the connection.
    cairo_surface_t* begin_paint(WindowData& w) override {
        // The surface is new for each paint and covers the whole window, whatever part is damaged.
        // The caller must hand it to end_paint, which destroys it.
        return cairo_image_surface_create(CAIRO_FORMAT_RGB24, std::max(w.rect.width(), 1), std::max(w.rect.height(), 1));
    }

    // Takes over the surface and destroys it on each path, including when there is nothing to
    // copy, so the caller must not use it afterwards.
    void end_paint(WindowData& w, cairo_surface_t* surface, Rect area) override {
        // Drawing that cairo still holds back must land in the pixels before they are read
        // directly.
        cairo_surface_flush(surface);
        int width = cairo_image_surface_get_width(surface);
        int height = cairo_image_surface_get_height(surface);
        // Clips to the surface, not to the window, which may have been resized since begin_paint.
        // With a surface of 200x100, an area of {-5,10,250,40} becomes {0,10,200,40}.
        area = Rect{std::max(area.left, 0), std::max(area.top, 0), std::min(area.right, width), std::min(area.bottom, height)};
        if (!area.empty() && truecolor_) {
            XImage* img = XCreateImage(dpy_, DefaultVisual(dpy_, screen_), static_cast<unsigned>(DefaultDepth(dpy_, screen_)),
                                       ZPixmap, 0, reinterpret_cast<char*>(cairo_image_surface_get_data(surface)),
                                       static_cast<unsigned>(width), static_cast<unsigned>(height), 32,
                                       cairo_image_surface_get_stride(surface));
            if (img) {
                // Cairo stores pixels in the machine's byte order, while XCreateImage assumes the
                // server's. Setting it here lets XPutImage swap the bytes when the two differ, as
                // with a remote display.
                img->byte_order = native_byte_order();
                XPutImage(dpy_, w.native, gc(), img, area.left, area.top, area.left, area.top,
                          static_cast<unsigned>(area.width()), static_cast<unsigned>(area.height()));
                // XDestroyImage would otherwise free the pixels, which the surface releases again
                // below.
                img->data = nullptr;  // cairo's
                XDestroyImage(img);
            }
        }
        cairo_surface_destroy(surface);
    }

    // The pixels are copied as they are, so they must already be in Xcursor's form: 32-bit ARGB
    // with the colour premultiplied by alpha, top row first. The caller owns the cursor and gives
    // it back through free_cursor.
    std::expected<unsigned long, std::string> make_cursor(int w, int h, int hx, int hy,
                                                          std::span<const std::uint32_t> pixels) override {
        if (w <= 0 || h <= 0 || w > 1024 || h > 1024) return std::unexpected(std::string{"cursor: bad size"});
        auto count = static_cast<std::size_t>(w) * static_cast<std::size_t>(h);
        if (pixels.size() < count) return std::unexpected(std::string{"cursor: too few pixels"});
        XcursorImage* img = XcursorImageCreate(w, h);
        if (!img) return std::unexpected(std::string{"cursor: out of memory"});
        // The hot spot has to lie inside the image: with a width of 32, an hx of 40 becomes 31.
        img->xhot = static_cast<XcursorDim>(std::clamp(hx, 0, w - 1));
        img->yhot = static_cast<XcursorDim>(std::clamp(hy, 0, h - 1));
        std::memcpy(img->pixels, pixels.data(), count * sizeof(XcursorPixel));
        ::Cursor c = XcursorImageLoadCursor(dpy_, img);
        XcursorImageDestroy(img);
        if (c == None) return std::unexpected(std::string{"cursor: the X server refused it"});
        return c;
    }

    // Loaded on first use and kept, from the cursor theme if possible and otherwise from the core
    // cursor font. It belongs to this object, so it must not go to free_cursor; the destructor
    // frees it.
    unsigned long arrow() override {
        if (!arrow_) arrow_ = XcursorLibraryLoadCursor(dpy_, "left_ptr");
        if (!arrow_) arrow_ = XCreateFontCursor(dpy_, 68);  // XC_left_ptr
        return arrow_;
    }

    void free_cursor(unsigned long c) override { XFreeCursor(dpy_, c); }

    void show_cursor(WindowData& w, unsigned long c) override {
        XDefineCursor(dpy_, w.native, c);
        w.shown_cursor = c;
    }

    // With owner events off, pointer events are reported to this window wherever the pointer is.
    // Client coordinates can then be negative or larger than the window.
    void capture_pointer(WindowData& w) override {
        XGrabPointer(dpy_, w.native, False, pointer_grab_events, GrabModeAsync, GrabModeAsync, None, None,
                     CurrentTime);
    }

    // The flush frees the pointer for other programs at once, not when the buffer next happens to
    // empty.
    void release_pointer() override {
        XUngrabPointer(dpy_, CurrentTime);
        XFlush(dpy_);
    }

    // Tries up to 20 times with 10 ms between, so the thread can block for about 200 ms. On false
    // no grab is held and there is nothing to undo.
    bool grab_for_menu(WindowData& menu) override {
        // Another program may hold the pointer for a moment (a window manager
        // finishing a click): try for a little while, as a menu is asked for
        // by a person who can wait that long.
        int result = GrabNotViewable;
        for (int attempt = 0; attempt < 20; ++attempt) {
            result = XGrabPointer(dpy_, menu.native, False,
                                  pointer_grab_events | EnterWindowMask | LeaveWindowMask, GrabModeAsync,
                                  GrabModeAsync, None, None, CurrentTime);
            if (result == GrabSuccess) break;
            std::this_thread::sleep_for(std::chrono::milliseconds{10});
        }
        if (result != GrabSuccess) return false;
        // Asked for once the pointer is held, so a failed pointer grab leaves no keyboard grab
        // behind. The result isn't checked: true speaks for the pointer alone.
        XGrabKeyboard(dpy_, menu.native, False, GrabModeAsync, GrabModeAsync, CurrentTime);
        return true;
    }

    void ungrab_menu() override {
        XUngrabPointer(dpy_, CurrentTime);
        XUngrabKeyboard(dpy_, CurrentTime);
        XFlush(dpy_);
    }

    // Sends all keys to this window, including ones another program would have received.
    // AlreadyGrabbed refers to another client; a second grab from this connection replaces the
    // first.
    std::expected<void, std::string> grab_keyboard(WindowData& top) override {
        int r = XGrabKeyboard(dpy_, top.native, False, GrabModeAsync, GrabModeAsync, CurrentTime);
        switch (r) {
            case GrabSuccess: return {};
            case AlreadyGrabbed: return std::unexpected(std::string{"keyboard grab: another program holds the keyboard"});
            case GrabNotViewable: return std::unexpected(std::string{"keyboard grab: the window is not shown"});
            case GrabFrozen: return std::unexpected(std::string{"keyboard grab: the keyboard is frozen by another grab"});
            default: return std::unexpected(std::string{"keyboard grab: refused by the X server"});
        }
    }

    void ungrab_keyboard() override {
        // A round trip: keys another client sends from now on (a person's,
        // or a test's through XTEST) must find the keyboard free, not
        // overtake a release still on its way.
        XUngrabKeyboard(dpy_, CurrentTime);
        XSync(dpy_, False);
    }

    // Reads the property from the server each time because Xlib's own copy of the resources dates
    // from when the connection was opened and would miss a change. The result is 96 if the
    // property is missing.
    int dpi() override {
        Atom type = None;
        int format = 0;
        unsigned long count = 0;
        unsigned long after = 0;
        unsigned char* data = nullptr;
        int dpi = 96;
        // The length limit counts 32-bit units, so 1 << 20 allows 4 MiB of resources.
        if (XGetWindowProperty(dpy_, root_, XA_RESOURCE_MANAGER, 0, 1 << 20, False, XA_STRING, &type, &format,
                               &count, &after, &data) == Success &&
            data) {
            if (format == 8) dpi = dpi_from_resources(std::string_view{reinterpret_cast<char*>(data), count});
            XFree(data);
        }
        return dpi;
    }

    // XNextEvent blocks on an empty queue, so XPending is asked before each read. It is asked
    // again each round because handling one event can bring in more. Returns whether anything was
    // handled.
    bool pump(ThreadState& t) override {
        bool any = false;
        while (XPending(dpy_) > 0) {
            XEvent e;
            XNextEvent(dpy_, &e);
            any = true;
            translate(t, e);
        }
        return any;
    }

    // XPending also sends the buffered requests when its queue is empty. On true the caller has to
    // pump before it waits on the descriptor, or those events could sit unseen.
    bool flush() override {
        // Replies read for earlier calls may have brought events along into
        // Xlib's own queues, where poll() on the socket cannot see them.
        return XPending(dpy_) > 0;
    }

    // For waiting only: Xlib owns the descriptor, so nobody else may read from it or close it.
    int wait_fd() override { return ConnectionNumber(dpy_); }

    std::string display_name() override { return DisplayString(dpy_); }

private:
    // Made on the root but usable for the windows created here, since a context fits any drawable
    // with the same root and depth and create copies the depth from the parent.
    GC gc() {
        if (!gc_) gc_ = XCreateGC(dpy_, root_, 0, nullptr);
        return gc_;
    }

    // Looks at the first byte in memory of the number 1: it is 1 on a little-endian machine and 0
    // on a big-endian one.
    static int native_byte_order() {
        const std::uint32_t one = 1;
        return *reinterpret_cast<const unsigned char*>(&one) == 1 ? LSBFirst : MSBFirst;
    }

    // Looks for the property that a window manager following the EWMH convention sets on the root.
    // It is read at each activation because a window manager can start or quit while the program
    // runs.
    bool has_window_manager() {
        Atom type = None;
        int format = 0;
        unsigned long count = 0;
        unsigned long after = 0;
        unsigned char* data = nullptr;
        bool found = false;
        if (XGetWindowProperty(dpy_, root_, net_wm_check_, 0, 1, False, XA_WINDOW, &type, &format, &count, &after,
                               &data) == Success &&
            data) {
            found = count == 1;
            XFree(data);
        }
        return found;
    }

    // X numbers the middle button 2 and the right one 3. Its state mask has no bits for buttons 8
    // and 9, so those come from side_buttons, which button keeps up to date.
    static WParam mouse_keys(unsigned state, const ThreadState& t) {
        WParam k = 0;
        if (state & Button1Mask) k |= MK_LBUTTON;
        if (state & Button2Mask) k |= MK_MBUTTON;
        if (state & Button3Mask) k |= MK_RBUTTON;
        if (state & ShiftMask) k |= MK_SHIFT;
        if (state & ControlMask) k |= MK_CONTROL;
        return k | t.side_buttons;
    }

    // Turns X button numbers into Windows messages. A first left press arrives with an empty state
    // and is sent with MK_LBUTTON added; its release arrives with Button1Mask set and is sent with
    // the flag removed.
    void button(ThreadState& t, WindowData& w, const XButtonEvent& e, bool press) {
        t.last_time = static_cast<std::uint32_t>(e.time);
        WParam keys = mouse_keys(e.state, t);
        Point client{e.x, e.y};
        Point screen{e.x_root, e.y_root};
        auto send = [&](std::uint32_t message, WParam wparam) {
            deliver_mouse(t, w.hwnd, message, client, wparam, screen, t.last_time);
        };
        // The held set in the event's state is from before it; Windows
        // reports it as after.
        switch (e.button) {
            case Button1: send(press ? WM_LBUTTONDOWN : WM_LBUTTONUP, press ? keys | MK_LBUTTON : keys & ~MK_LBUTTON); break;
            case Button2: send(press ? WM_MBUTTONDOWN : WM_MBUTTONUP, press ? keys | MK_MBUTTON : keys & ~MK_MBUTTON); break;
            case Button3: send(press ? WM_RBUTTONDOWN : WM_RBUTTONUP, press ? keys | MK_RBUTTON : keys & ~MK_RBUTTON); break;
            case 4:
            case 5:
            case 6:
            case 7: {
                if (!press) break;  // a wheel notch is a press and a release: one turn
                bool vertical = e.button <= 5;
                // Buttons 4 and 7, up and right, count as positive; 5 and 6, down and left, as
                // negative.
                int delta = (e.button == 4 || e.button == 7) ? WHEEL_DELTA : -WHEEL_DELTA;
                // The turn travels as a signed 16-bit value in the high word: -120 goes in as
                // 65416, and the receiver must read it back as signed.
                send(vertical ? WM_MOUSEWHEEL : WM_MOUSEHWHEEL,
                     make_wparam(static_cast<unsigned>(keys), static_cast<unsigned>(static_cast<std::uint16_t>(delta))));
                break;
            }
            case 8:
            case 9: {
                WParam bit = e.button == 8 ? MK_XBUTTON1 : MK_XBUTTON2;
                if (press) t.side_buttons |= static_cast<unsigned>(bit);
                else t.side_buttons &= ~static_cast<unsigned>(bit);
                // The flags are worked out anew because side_buttons has just changed; the earlier
                // keys would still show the state before this event.
                WParam now_keys = mouse_keys(e.state, t);
                send(press ? WM_XBUTTONDOWN : WM_XBUTTONUP,
                     make_wparam(static_cast<unsigned>(now_keys), e.button == 8 ? XBUTTON1 : XBUTTON2));
                break;
            }
            default: break;
        }
    }

    static bool real_focus_change(const XFocusChangeEvent& e) {
        // Focus moving because a grab started or ended (ours for a menu or
        // the keyboard grab, a window manager's for its switcher) is not
        // the window being activated or deactivated.
        if (e.mode == NotifyGrab || e.mode == NotifyUngrab) return false;
        // The details left out include NotifyInferior, where focus moves between the window and
        // its own child, and the ones about the pointer's position. In neither case does the
        // window itself gain or lose activation.
        return e.detail == NotifyAncestor || e.detail == NotifyVirtual || e.detail == NotifyNonlinear ||
               e.detail == NotifyNonlinearVirtual;
    }

    // Handles one event. Handlers run from here may destroy the window, so after a call that can
    // send messages the code goes on with the handle rather than with w.
    void translate(ThreadState& t, XEvent& e) {
        WindowData* w = t.by_native(e.xany.window);
        if (vd_base::log::enabled(vd_base::log::Level::Trace)) {
            // The focus fields share memory with those of other event types and mean something
            // just for FocusIn and FocusOut; -1 marks the rest.
            int mode = (e.type == FocusIn || e.type == FocusOut) ? e.xfocus.mode : -1;
            int detail = (e.type == FocusIn || e.type == FocusOut) ? e.xfocus.detail : -1;
            vd_base::log::trace(log_target, "X event {} on {:#x} (mode {}, detail {})", e.type, e.xany.window, mode,
                                detail);
        }
        // Events with no record are those on the root, keyboard mapping notices and stragglers for
        // windows already gone. Stragglers are dropped.
        if (!w) {
            if (e.type == PropertyNotify && e.xproperty.window == root_ && e.xproperty.atom == XA_RESOURCE_MANAGER) {
                // Other resources live in the same property, so this also runs when they change;
                // dpi_changed ignores a dpi equal to the current one.
                dpi_changed(t, dpi());
            } else if (e.type == MappingNotify) {
                // Xlib caches the key mapping and goes on using the old layout until it is told to
                // refresh.
                XRefreshKeyboardMapping(&e.xmapping);
            }
            return;
        }
        Hwnd hwnd = w->hwnd;
        switch (e.type) {
            case Expose:
                // X gives a corner and a size, the layer wants edges: x 10 with width 30 ends at
                // 40. Nothing is painted here; the area is just added to what is pending.
                invalidate(*w, Rect{e.xexpose.x, e.xexpose.y, e.xexpose.x + e.xexpose.width,
                                    e.xexpose.y + e.xexpose.height});
                break;
            case ConfigureNotify:
                if (!w->parent && w->kind == Kind::Plain) {
                    if (e.xconfigure.send_event) {
                        // Only the window manager's synthetic notice has screen coordinates.
                        int width = w->rect.width();
                        int height = w->rect.height();
                        // The old size is kept with the new position so that size_changed below
                        // can still see a difference and send WM_SIZE.
                        w->rect = Rect{e.xconfigure.x, e.xconfigure.y, e.xconfigure.x + width, e.xconfigure.y + height};
                    }
                    size_changed(t, hwnd, e.xconfigure.width, e.xconfigure.height);
                }
                break;
            case ClientMessage:
                if (e.xclient.message_type == wm_protocols_ && static_cast<Atom>(e.xclient.data.l[0]) == wm_delete_) {
                    // Queued rather than sent, so the close is handled when the message is taken
                    // from the queue and not in the middle of draining X events.
                    queue_input(t, Msg{hwnd, WM_CLOSE, 0, 0, t.last_time});
                }
                break;
            case FocusIn:
            case FocusOut:
                if (!w->parent && w->kind == Kind::Plain && real_focus_change(e.xfocus)) {
                    activation_changed(t, hwnd, e.type == FocusIn);
                } else if (e.type == FocusIn && e.xfocus.mode == NotifyUngrab && t.active == hwnd) {
                    // A grab (the window manager's switcher, or one of ours) let
                    // the keyboard go while the window is in front.
                    send_message(hwnd, WM_KEYBOARD_FREED, 0, 0);
                }
                break;
            case KeyPress:
            case KeyRelease: {
                t.last_time = static_cast<std::uint32_t>(e.xkey.time);
                // X keycodes start at 8, and under evdev they are the kernel's input code plus 8:
                // keycode 38 becomes 30, the A key. The test keeps smaller values from wrapping
                // round.
                std::uint16_t scan = e.xkey.keycode >= 8 ? scan_from_input_code(e.xkey.keycode - 8) : 0;
                // A menu gets its keys itself; for other windows they go to the top-level window,
                // whichever window the event names.
                Hwnd top = w->kind == Kind::Menu ? hwnd : t.top_of(hwnd);
                deliver_key(t, top, scan, e.type == KeyPress, (e.xkey.state & Mod1Mask) != 0,
                            (e.xkey.state & ControlMask) != 0, t.last_time);
                break;
            }
            case ButtonPress:
            case ButtonRelease:
                button(t, *w, e.xbutton, e.type == ButtonPress);
                break;
            case MotionNotify: {
                t.last_time = static_cast<std::uint32_t>(e.xmotion.time);
                pointer_over(t, hwnd);
                // pointer_over may have run a handler that destroyed the window, so the handle is
                // checked again before the move is delivered.
                if (!t.get(hwnd)) break;
                deliver_mouse(t, hwnd, WM_MOUSEMOVE, Point{e.xmotion.x, e.xmotion.y}, mouse_keys(e.xmotion.state, t),
                              Point{e.xmotion.x_root, e.xmotion.y_root}, t.last_time);
                break;
            }
            case EnterNotify:
                t.last_time = static_cast<std::uint32_t>(e.xcrossing.time);
                // Starting or ending a grab also produces crossing events though the pointer
                // hasn't moved; those have another mode and are skipped.
                if (e.xcrossing.mode == NotifyNormal) pointer_over(t, hwnd);
                break;
            case LeaveNotify:
                t.last_time = static_cast<std::uint32_t>(e.xcrossing.time);
                // NotifyInferior means the pointer went into a child and is still within this
                // window's bounds, so it doesn't count as leaving.
                if (e.xcrossing.mode == NotifyNormal && e.xcrossing.detail != NotifyInferior) {
                    send_message(hwnd, WM_MOUSELEAVE, 0, 0);
                }
                break;
            default:
                break;
        }
    }

    Display* dpy_;
    int screen_;
    ::Window root_;
    ::Cursor arrow_ = None;
    GC gc_ = nullptr;
    // Settled once in the constructor; while it is false, end_paint discards what was drawn.
    bool truecolor_ = false;
    Atom wm_protocols_ = None;
    Atom wm_delete_ = None;
    Atom net_wm_name_ = None;
    Atom utf8_ = None;
    Atom net_wm_icon_ = None;
    Atom net_active_ = None;
    Atom net_user_time_ = None;
    Atom wm_state_ = None;
    Atom net_pid_ = None;
    Atom net_type_ = None;
    Atom net_type_menu_ = None;
    Atom net_wm_check_ = None;
};

}  // namespace

// An empty name makes Xlib fall back to the DISPLAY variable. On failure it returns null and fills
// in error; on success error is left untouched and the returned object owns the connection.
std::unique_ptr<Native> make_x11_native(const std::string& display, std::string& error) {
    init_threads();
    Display* dpy = XOpenDisplay(display.empty() ? nullptr : display.c_str());
    if (!dpy) {
        // The message names the display that was really tried, which is the variable's value when
        // no name was given.
        const char* env = std::getenv("DISPLAY");
        std::string name = !display.empty() ? display : (env ? env : "");
        error = "can't open the X display \"" + name + "\"";
        return nullptr;
    }
    return std::make_unique<X11Native>(dpy);
}

}  // namespace detail

}  // namespace vd_platform::win
