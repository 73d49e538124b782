// What one input action costs inside the session window, on the null backend
// (no X server in the way): from the layer handing the window a key or a
// pointer move to the input event sitting in the session's command channel.
// Under Xvfb, the whole road from an XTEST motion event to the channel, with
// its median and 99th percentile.

#include "session_scene.hpp"
#include "xserver.hpp"

#include <vd_platform/win/null_backend.hpp>
#include <vd_platform/win/window.hpp>

#include <benchmark/benchmark.h>

#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>

#include <algorithm>
#include <thread>

namespace {

namespace pw = vd_platform::win;
using vd_viewer_test::SessionScene;

template <typename F>
void on_window_thread(F body) {
    std::thread{body}.join();
}

SessionScene& connected(SessionScene& s) {
    s.connect();
    s.picture(1920, 1080);
    s.sent();
    return s;
}

void press_and_release(benchmark::State& state, bool system_keys) {
    pw::configure(pw::Backend::Null);
    on_window_thread([&] {
        vd_viewer::win::SessionSettings settings;
        settings.system_keys = system_keys;
        SessionScene s{settings};
        connected(s);
        if (system_keys != s.window().keyboard_hook.held()) state.SkipWithError("hook state");
        std::size_t sent = 0;
        for (auto _ : state) {
            pw::null::key(s.hwnd(), 0x1E, true);
            pw::null::key(s.hwnd(), 0x1E, false);
            s.pump();
            sent += s.drain();
        }
        if (sent != 2 * static_cast<std::size_t>(state.iterations())) state.SkipWithError("events lost");
        state.SetItemsProcessed(static_cast<std::int64_t>(sent));
    });
}

// A key press and release through the hook: the grab's filter, the swallow
// decision, WM_APP + 2, the held keys, the tail, send_input.
void BM_hooked_key(benchmark::State& state) { press_and_release(state, true); }
// The same as key messages to the screen child.
void BM_typed_key(benchmark::State& state) { press_and_release(state, false); }

void BM_pointer_move(benchmark::State& state) {
    pw::configure(pw::Backend::Null);
    on_window_thread([&] {
        SessionScene s;
        connected(s);
        int x = 0;
        for (auto _ : state) {
            pw::null::mouse(s.screen(), pw::WM_MOUSEMOVE, {100 + (x++ & 255), 300});
            s.pump();
            benchmark::DoNotOptimize(s.drain());
        }
        state.SetItemsProcessed(state.iterations());
    });
}

// XTEST motion → Xvfb → the window thread's loop → the "input" channel,
// timed from the request leaving this process to the event arriving.
void BM_x11_pointer_move_latency(benchmark::State& state) {
    auto x = vd_test::XServer::start(false);
    std::atomic<bool> ready{false};
    std::atomic<bool> stop{false};
    std::atomic<std::uint64_t> received{0};
    std::thread window{[&] {
        SessionScene s;
        connected(s);
        ready = true;
        s.pump_until([&] {
            received += s.drain();
            return stop.load();
        }, std::chrono::hours{1});
    }};
    while (!ready) std::this_thread::yield();
    Display* dpy = x->connection();
    std::vector<double> samples;
    int step = 0;
    for (auto _ : state) {
        const auto before = received.load();
        const auto t0 = std::chrono::steady_clock::now();
        // Inside the picture of the 1280 × 800 screen: the window's client area starts at the screen's top left.
        XTestFakeMotionEvent(dpy, -1, 200 + (step++ & 511), 400, CurrentTime);
        XFlush(dpy);
        while (received.load() == before) {
        }
        samples.push_back(std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - t0).count());
    }
    stop = true;
    window.join();
    std::sort(samples.begin(), samples.end());
    if (!samples.empty()) {
        state.counters["p50_us"] = samples[samples.size() / 2];
        state.counters["p99_us"] = samples[std::min(samples.size() - 1, samples.size() * 99 / 100)];
    }
}

}  // namespace

BENCHMARK(BM_hooked_key);
BENCHMARK(BM_typed_key);
BENCHMARK(BM_pointer_move);
BENCHMARK(BM_x11_pointer_move_latency)->Iterations(2000)->UseRealTime();
