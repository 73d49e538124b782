// Two latencies of a real session window against a 1080p stand-in host under
// a private Xvfb, taken from outside the program through the calls it makes
// into the system libraries (this executable's definitions of recvfrom,
// sendto, XNextEvent and glXSwapBuffers take the calls and forward them), so
// the viewer itself runs unchanged:
//  - input: from XNextEvent handing the window layer a MotionNotify to the
//    first DTLS application-data datagram carrying an SCTP DATA chunk (the
//    data channels) the session sends after it, for XTEST pointer moves paced 5 ms apart while
//    the video plays;
//  - packet→screen: from recvfrom returning an RTP packet with the marker bit
//    (the last packet of a picture) of the video stream to the next
//    glXSwapBuffers, the end of the present call.

#include "stand_in_host.hpp"
#include "xserver.hpp"

#include "vd_viewer/win/session_window.hpp"

#include <benchmark/benchmark.h>

#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <GL/glx.h>
#include <dlfcn.h>
#include <sys/socket.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

std::atomic<bool> armed{false};
std::mutex mutex;
std::vector<Clock::time_point> motions;     // X event arrivals
std::vector<Clock::time_point> data_sends;  // DTLS application data leaving
std::vector<Clock::time_point> last_packets;
std::vector<Clock::time_point> swaps;

template <typename F>
F next(const char* name) {
    return reinterpret_cast<F>(dlsym(RTLD_NEXT, name));
}

void record(std::vector<Clock::time_point>& to, Clock::time_point t) {
    std::lock_guard lock{mutex};
    to.push_back(t);
}

double percentile(std::vector<double> v, double p) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    return v[std::min(v.size() - 1, static_cast<std::size_t>(static_cast<double>(v.size()) * p))];
}

// For each start, the first end after it and before the next start.
std::vector<double> pair_up(const std::vector<Clock::time_point>& starts, const std::vector<Clock::time_point>& ends) {
    std::vector<double> out;
    for (std::size_t i = 0; i < starts.size(); ++i) {
        auto e = std::upper_bound(ends.begin(), ends.end(), starts[i]);
        if (e == ends.end()) break;
        if (i + 1 < starts.size() && *e > starts[i + 1]) continue;
        out.push_back(std::chrono::duration<double, std::micro>(*e - starts[i]).count());
    }
    return out;
}

}  // namespace

extern "C" {

ssize_t recvfrom(int fd, void* buf, size_t n, int flags, sockaddr* from, socklen_t* len) {
    static auto real = next<ssize_t (*)(int, void*, size_t, int, sockaddr*, socklen_t*)>("recvfrom");
    const ssize_t got = real(fd, buf, n, flags, from, len);
    if (armed && got >= 12) {
        const auto* b = static_cast<const unsigned char*>(buf);
        // RTP version 2, marker bit, a dynamic payload type (RTCP's 200-206 sit below it).
        if ((b[0] & 0xC0) == 0x80 && (b[1] & 0x80) && (b[1] & 0x7F) >= 96) record(last_packets, Clock::now());
    }
    return got;
}

ssize_t sendto(int fd, const void* buf, size_t n, int flags, const sockaddr* to, socklen_t len) {
    static auto real = next<ssize_t (*)(int, const void*, size_t, int, const sockaddr*, socklen_t)>("sendto");
    // DTLS application data longer than a bare SCTP acknowledgement (65 bytes
    // here): a DATA chunk, which is where the "input" messages travel.
    if (armed && n > 80 && static_cast<const unsigned char*>(buf)[0] == 23) record(data_sends, Clock::now());
    return real(fd, buf, n, flags, to, len);
}

int XNextEvent(Display* dpy, XEvent* e) {
    static auto real = next<int (*)(Display*, XEvent*)>("XNextEvent");
    const int r = real(dpy, e);
    if (armed && e->type == MotionNotify) record(motions, Clock::now());
    return r;
}

void glXSwapBuffers(Display* dpy, GLXDrawable d) {
    static auto real = next<void (*)(Display*, GLXDrawable)>("glXSwapBuffers");
    real(dpy, d);
    if (armed) record(swaps, Clock::now());
}

}  // extern "C"

namespace {

::Window find_session(Display* dpy, ::Window w) {
    XClassHint hint{};
    if (XGetClassHint(dpy, w, &hint)) {
        const bool match = hint.res_class && std::string{hint.res_class} == "VornDesktopSession";
        if (hint.res_name) XFree(hint.res_name);
        if (hint.res_class) XFree(hint.res_class);
        if (match) return w;
    }
    ::Window root = 0, parent = 0, *children = nullptr;
    unsigned n = 0;
    ::Window found = 0;
    if (XQueryTree(dpy, w, &root, &parent, &children, &n)) {
        for (unsigned i = 0; i < n && !found; ++i) found = find_session(dpy, children[i]);
        if (children) XFree(children);
    }
    return found;
}

void BM_session_window_latency_1080p(benchmark::State& state) {
    for (const char* path : {"/usr/lib/x86_64-linux-gnu/dri/swrast_dri.so", "/usr/lib/dri/swrast_dri.so"}) {
        if (dlopen(path, RTLD_NOW | RTLD_NODELETE)) break;
    }
    auto x = vd_test::XServer::start(true);
    Display* dpy = x->connection();
    vd_e2e::StandInHost host{{"--video-width", "1920", "--video-height", "1080", "--bitrate", "8000000", "--noise"}};
    std::atomic<int> connected{0};
    auto callback = std::make_shared<const std::function<void(const vd_viewer::win::SessionWindowEvent&)>>(
        [&](const vd_viewer::win::SessionWindowEvent& e) {
            if (std::holds_alternative<vd_viewer::win::SessionWindowEvent::Connected>(e.kind)) ++connected;
        });
    auto window = vd_viewer::win::open_session_window("bench", host.address(), {}, callback);
    if (!window) {
        state.SkipWithError("no window");
        return;
    }
    const auto deadline = Clock::now() + 30s;
    ::Window session = 0;
    while (Clock::now() < deadline && (connected == 0 || (session = find_session(dpy, DefaultRootWindow(dpy))) == 0))
        std::this_thread::sleep_for(50ms);
    // Until the input channel is open and the video has settled.
    host.wait_for_record([](const nlohmann::json& r) { return r.value("event", "") == "channel-open" && r.value("label", "") == "input"; }, 20s);
    std::this_thread::sleep_for(3s);
    XWindowAttributes a{};
    XGetWindowAttributes(dpy, session, &a);
    int rx = 0, ry = 0;
    ::Window child = 0;
    XTranslateCoordinates(dpy, session, DefaultRootWindow(dpy), 0, 0, &rx, &ry, &child);
    armed = true;
    int step = 0;
    for (auto _ : state) {
        XTestFakeMotionEvent(dpy, -1, rx + 100 + (step & 255), ry + a.height / 2 + ((step >> 8) & 63), CurrentTime);
        ++step;
        XFlush(dpy);
        std::this_thread::sleep_for(5ms);
    }
    std::this_thread::sleep_for(200ms);
    armed = false;
    window->close();
    vd_viewer::win::wait_for_window_threads(std::chrono::seconds{10});
    std::lock_guard lock{mutex};
    const auto input = pair_up(motions, data_sends);
    const auto screen = pair_up(last_packets, swaps);
    state.counters["moves_seen"] = static_cast<double>(motions.size());
    state.counters["data_sends"] = static_cast<double>(data_sends.size());
    state.counters["input_n"] = static_cast<double>(input.size());
    state.counters["input_p50_us"] = percentile(input, 0.5);
    state.counters["input_p99_us"] = percentile(input, 0.99);
    state.counters["frames_n"] = static_cast<double>(screen.size());
    state.counters["swaps"] = static_cast<double>(swaps.size());
    state.counters["screen_p50_us"] = percentile(screen, 0.5);
    state.counters["screen_p99_us"] = percentile(screen, 0.99);
}

}  // namespace

BENCHMARK(BM_session_window_latency_1080p)->Iterations(3000)->UseRealTime()->Unit(benchmark::kMillisecond);
