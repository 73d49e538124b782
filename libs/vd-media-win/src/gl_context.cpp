/*
 * Opens an X connection with an OpenGL 3.3 core context on it, then binds that context to windows,
 * swaps them and reads swap times. Opening goes from display to framebuffer configuration to
 * context, and each step needs the one before; the optional swap functions are looked up last and
 * stay null where the driver lacks them. X errors arrive through one process-wide handler, which
 * uses a locked set of displays to tell this code's connections from others. It leaves the error
 * code in a per-thread variable that window binding clears and then checks.
 */
#include "gl_context.hpp"

#include <vd_base/log.hpp>

#include <X11/Xlib.h>
// clang-format off
#include <GL/glx.h>
#include <GL/glxext.h>
// clang-format on

#include <cassert>
#include <cstring>
#include <thread>
#include <mutex>
#include <set>

namespace vd_media_win::gl {

namespace {

constexpr std::string_view target = "vd_media_win::present";

// Xlib's default error handler ends the process. The session window may go
// away while this thread still draws into it, so errors on our connections are
// logged and dropped; others go to whatever handler was there before.
std::mutex handler_mutex;
// Not freed even when the last display is gone: the handler stays installed, so it may still look
// in here up to process exit.
std::set<Display*>* our_displays = nullptr;
XErrorHandler previous_handler = nullptr;
thread_local int last_error = 0;

// The lock covers just the lookup and is released before the previous handler runs, so that
// handler is not called with the mutex held. Returning at all is what keeps the process alive, as
// Xlib's default handler would exit.
int on_x_error(Display* display, XErrorEvent* event) {
    bool ours = false;
    {
        std::lock_guard lock{handler_mutex};
        ours = our_displays != nullptr && our_displays->contains(display);
    }
    if (!ours) return previous_handler != nullptr ? previous_handler(display, event) : 0;
    char text[256] = {};
    XGetErrorText(display, event->error_code, text, sizeof text);
    last_error = event->error_code;
    vd_base::log::debug(target, "present: X error {} (request {}.{})", text, int{event->request_code},
                        int{event->minor_code});
    return 0;
}

void adopt(Display* display) {
    std::lock_guard lock{handler_mutex};
    // The handler is installed once. A second XSetErrorHandler would return on_x_error itself as
    // the previous handler, and an error on a foreign display would then call itself without end.
    if (our_displays == nullptr) {
        our_displays = new std::set<Display*>;
        previous_handler = XSetErrorHandler(on_x_error);
    }
    our_displays->insert(display);
}

void forget(Display* display) {
    std::lock_guard lock{handler_mutex};
    if (our_displays != nullptr) our_displays->erase(display);
}

// Matches whole names in a space-separated list. Looking for GLX_EXT_swap_control in
// "GLX_EXT_swap_control_tear GLX_EXT_swap_control", the hit at 0 is followed by '_' and is passed
// over; the search resumes at 20, and the hit at 26 ends the list and counts.
bool has_extension(const char* list, std::string_view name) {
    if (list == nullptr) return false;
    std::string_view all{list};
    for (std::size_t pos = 0; (pos = all.find(name, pos)) != std::string_view::npos; pos += name.size()) {
        const bool starts = pos == 0 || all[pos - 1] == ' ';
        const bool ends = pos + name.size() == all.size() || all[pos + name.size()] == ' ';
        if (starts && ends) return true;
    }
    return false;
}

// GLX may return a non-null pointer even for a function the driver lacks, so callers check the
// extension string first.
template <typename F>
F proc(const char* name) {
    return reinterpret_cast<F>(glXGetProcAddressARB(reinterpret_cast<const GLubyte*>(name)));
}

}  // namespace

// Owns the display connection and the context. Every early return in open() relies on the
// destructor to undo whatever had been set up by then.
struct Context::Impl {
    std::thread::id owner = std::this_thread::get_id();  // the context is current there only
    Display* display = nullptr;
    GLXFBConfig config = nullptr;
    GLXContext context = nullptr;
    VisualID visual = 0;
    GLXDrawable bound = None;
    PFNGLXSWAPINTERVALEXTPROC swap_interval_ext = nullptr;
    PFNGLXSWAPINTERVALMESAPROC swap_interval_mesa = nullptr;
    PFNGLXGETSYNCVALUESOMLPROC get_sync_values = nullptr;
    PFNGLXSWAPBUFFERSMSCOMLPROC swap_buffers_msc = nullptr;

    ~Impl() {
        if (display == nullptr) return;
        if (context != nullptr) {
            // The context is released first, because GLX puts off destroying one that is still
            // current.
            glXMakeContextCurrent(display, None, None, nullptr);
            glXDestroyContext(display, context);
        }
        // Sync while the display is still registered, so late errors are logged by our handler. It
        // is forgotten before closing, since Xlib could hand out the same address for a later
        // connection.
        XSync(display, False);
        forget(display);
        XCloseDisplay(display);
    }
};

std::expected<std::shared_ptr<Context>, std::string> Context::open(std::string_view display_name) {
    XInitThreads();
    auto impl = std::make_unique<Impl>();
    const std::string name{display_name};
    // A null name makes Xlib read the DISPLAY variable. The copy into a std::string is needed
    // because a string_view need not end in a zero.
    impl->display = XOpenDisplay(name.empty() ? nullptr : name.c_str());
    if (impl->display == nullptr) {
        return std::unexpected(fmt::format("no X display {}", name.empty() ? "(DISPLAY)" : name));
    }
    adopt(impl->display);
    Display* d = impl->display;
    const int screen = DefaultScreen(d);

    const char* extensions = glXQueryExtensionsString(d, screen);
    if (!has_extension(extensions, "GLX_ARB_create_context_profile")) {
        return std::unexpected("the X server's GLX has no core profile contexts");
    }
    // The session window uses the screen's default visual; the context must match it.
    const VisualID visual = XVisualIDFromVisual(DefaultVisual(d, screen));
    const int attributes[] = {GLX_X_RENDERABLE, True, GLX_DRAWABLE_TYPE, GLX_WINDOW_BIT, GLX_RENDER_TYPE,
                              GLX_RGBA_BIT, GLX_DOUBLEBUFFER, True, GLX_RED_SIZE, 8, GLX_GREEN_SIZE, 8,
                              GLX_BLUE_SIZE, 8, None};
    int count = 0;
    GLXFBConfig* configs = glXChooseFBConfig(d, screen, attributes, &count);
    // Stops at the first configuration with the wanted visual. XFree below releases just the
    // array; the configuration handles in it stay valid with the display.
    for (int i = 0; i < count && impl->config == nullptr; ++i) {
        int id = 0;
        if (glXGetFBConfigAttrib(d, configs[i], GLX_VISUAL_ID, &id) == Success && static_cast<VisualID>(id) == visual) {
            impl->config = configs[i];
        }
    }
    if (configs != nullptr) XFree(configs);
    if (impl->config == nullptr) return std::unexpected("no GL configuration for the screen's visual");
    impl->visual = visual;

    auto create = proc<PFNGLXCREATECONTEXTATTRIBSARBPROC>("glXCreateContextAttribsARB");
    const int context_attributes[] = {GLX_CONTEXT_MAJOR_VERSION_ARB, 3, GLX_CONTEXT_MINOR_VERSION_ARB, 3,
                                      GLX_CONTEXT_PROFILE_MASK_ARB, GLX_CONTEXT_CORE_PROFILE_BIT_ARB, None};
    impl->context = create != nullptr ? create(d, impl->config, nullptr, True, context_attributes) : nullptr;
    // Waits for the server, so an error from creating the context reaches the handler here and not
    // in some later call.
    XSync(d, False);
    if (impl->context == nullptr) return std::unexpected("no OpenGL 3.3 core context");
    // Core contexts may be current without a drawable: enough to name the renderer.
    if (!glXMakeContextCurrent(d, None, None, impl->context)) return std::unexpected("the context cannot be made current");

    // The EXT function is preferred because it names the window; the MESA one acts on whatever
    // drawable is current. At most one of the two pointers is set.
    if (has_extension(extensions, "GLX_EXT_swap_control")) {
        impl->swap_interval_ext = proc<PFNGLXSWAPINTERVALEXTPROC>("glXSwapIntervalEXT");
    } else if (has_extension(extensions, "GLX_MESA_swap_control")) {
        impl->swap_interval_mesa = proc<PFNGLXSWAPINTERVALMESAPROC>("glXSwapIntervalMESA");
    }
    if (has_extension(extensions, "GLX_OML_sync_control")) {
        impl->get_sync_values = proc<PFNGLXGETSYNCVALUESOMLPROC>("glXGetSyncValuesOML");
        impl->swap_buffers_msc = proc<PFNGLXSWAPBUFFERSMSCOMLPROC>("glXSwapBuffersMscOML");
    }

    // glGetString needs a current context, so this has to follow glXMakeContextCurrent.
    const auto* renderer = reinterpret_cast<const char*>(glGetString(GL_RENDERER));
    // The constructor is private, which rules out std::make_shared.
    std::shared_ptr<Context> context{new Context{std::move(impl)}};
    context->renderer_ = renderer != nullptr && *renderer != 0 ? renderer : "unknown adapter";
    const std::string& r = context->renderer_;
    // These are the names of Mesa's CPU renderers.
    context->software_ = r.find("llvmpipe") != std::string::npos || r.find("softpipe") != std::string::npos ||
                         r.find("swrast") != std::string::npos;
    // Both pointers are required, so last_swap() and swap() can call them after testing this one
    // flag.
    context->oml_ = context->impl_->get_sync_values != nullptr && context->impl_->swap_buffers_msc != nullptr;
    return context;
}

Context::Context(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
Context::~Context() = default;

std::expected<void, std::string> Context::bind_window(std::uint64_t window) {
    assert(std::this_thread::get_id() == impl_->owner);
    Display* d = impl_->display;
    XWindowAttributes attributes{};
    // Cleared so that an error from an earlier call is not blamed on this window.
    last_error = 0;
    if (XGetWindowAttributes(d, static_cast<Window>(window), &attributes) == 0) {
        return std::unexpected("no such window");
    }
    if (XVisualIDFromVisual(attributes.visual) != impl_->visual) {
        return std::unexpected("the window's visual is not the screen's default");
    }
    const bool made = glXMakeContextCurrent(d, window, window, impl_->context);
    // X reports errors asynchronously. Without this round trip, last_error could still be 0 here
    // although the server had refused the window.
    XSync(d, False);
    if (!made || last_error != 0) return std::unexpected("the window cannot be drawn into");
    impl_->bound = window;
    return {};
}

// Asks the server each time, so a resize shows up without any event handling, and a destroyed
// window comes back as an error.
std::expected<WindowSize, std::string> Context::window_size(std::uint64_t window) {
    Window root = None;
    int x = 0, y = 0;
    unsigned width = 0, height = 0, border = 0, depth = 0;
    if (XGetGeometry(impl_->display, static_cast<Window>(window), &root, &x, &y, &width, &height, &border, &depth) == 0) {
        return std::unexpected("the window is gone");
    }
    return WindowSize{width, height};
}

// The EXT function returns nothing, so true means there that the request was made. The MESA
// function reports 0 for success and ignores the window argument, so the window has to be bound
// first.
bool Context::set_swap_interval(std::uint64_t window, int interval) {
    if (impl_->swap_interval_ext != nullptr) {
        impl_->swap_interval_ext(impl_->display, window, interval);
        return true;
    }
    if (impl_->swap_interval_mesa != nullptr) return impl_->swap_interval_mesa(static_cast<unsigned>(interval)) == 0;
    return false;
}

std::optional<SwapTime> Context::last_swap(std::uint64_t window) {
    if (!oml_) return std::nullopt;
    int64_t ust = 0, msc = 0, sbc = 0;
    if (!impl_->get_sync_values(impl_->display, window, &ust, &msc, &sbc)) return std::nullopt;
    // The swap count pairs with the number swap() returns: a swap numbered 7 is complete once
    // swap_count is 7 or more.
    return SwapTime{ust, sbc};
}

std::expected<std::optional<std::int64_t>, std::string> Context::swap(std::uint64_t window) {
    assert(std::this_thread::get_id() == impl_->owner);
    if (oml_) {
        // Target 0 with divisor 0: the next swap the interval allows.
        const int64_t sbc = impl_->swap_buffers_msc(impl_->display, window, 0, 0, 0);
        if (sbc < 0) return std::unexpected("glXSwapBuffersMscOML failed");
        return sbc;
    }
    glXSwapBuffers(impl_->display, window);
    // An empty optional is still success: glXSwapBuffers gives neither a number nor a result to
    // check.
    return std::nullopt;
}

}  // namespace vd_media_win::gl
