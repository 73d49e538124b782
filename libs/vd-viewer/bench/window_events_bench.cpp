// How long a frame's event takes from the thread that posts it until the
// window thread handles it: WindowEvents::send (the channel and WM_APP + 1),
// the window thread waking in get_message, dispatching and draining, and an
// acknowledgement back. On the null backend, and on the X server named by
// $DISPLAY when there is one.

#include "vd_viewer/win/events.hpp"

#include <vd_base/channel.hpp>
#include <vd_base/thread.hpp>
#include <vd_platform/win/window.hpp>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <vector>
#include <thread>

namespace {

namespace pw = vd_platform::win;
using vd_viewer::win::WindowEvent;
using vd_viewer::win::WindowEvents;

void round_trip(benchmark::State& state, pw::Backend backend) {
    if (backend == pw::Backend::X11 && std::getenv("DISPLAY") == nullptr) {
        state.SkipWithError("no DISPLAY");
        return;
    }
    pw::init_threads();
    pw::configure(backend);
    auto [ack_tx, ack_rx] = vd_base::channel<int>();
    auto [ready_tx, ready_rx] = vd_base::oneshot::channel<WindowEvents>();
    auto ready_cell = std::make_shared<vd_base::oneshot::Sender<WindowEvents>>(std::move(ready_tx));
    auto thread = vd_base::spawn_thread("vd-session-window", [ack = ack_tx, ready_cell] {
        auto& ready = *ready_cell;
        auto [tx, rx] = vd_base::channel<WindowEvent>();
        auto inbox = std::make_shared<vd_base::Receiver<WindowEvent>>(std::move(rx));
        auto hwnd = pw::create_window(pw::WindowSpec{
            {}, "bench", "VornDesktopSession", pw::Rect{0, 0, 320, 200}, false, 0,
            [inbox, ack](pw::Hwnd h, std::uint32_t m, pw::WParam w, pw::LParam l) -> pw::LResult {
                if (m == vd_viewer::win::WM_WINDOW_EVENTS) {
                    while (auto e = inbox->try_recv()) ack.send(1);
                    return 0;
                }
                if (m == pw::WM_DESTROY) pw::post_quit_message(0);
                return pw::def_window_proc(h, m, w, l);
            }});
        if (!hwnd) {
            ready.send(WindowEvents{});
            return;
        }
        ready.send(WindowEvents{std::move(tx), *hwnd});
        pw::Msg msg;
        while (pw::get_message(msg)) pw::dispatch_message(msg);
    });
    auto events = ready_rx.recv();
    if (!events || !events->hwnd()) {
        state.SkipWithError("no window");
        thread.join();
        return;
    }
    std::vector<double> samples;
    samples.reserve(1 << 20);
    for (auto _ : state) {
        const auto t0 = std::chrono::steady_clock::now();
        events->send({WindowEvent::VideoLabel{"1920×1080 · 60 fps · 12.3 Mbps · H264 · 8 ms"}});
        benchmark::DoNotOptimize(ack_rx.recv());
        samples.push_back(std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - t0).count());
    }
    std::sort(samples.begin(), samples.end());
    auto at = [&](double q) { return samples[static_cast<std::size_t>(q * static_cast<double>(samples.size() - 1))]; };
    if (!samples.empty()) {
        state.counters["p50_us"] = at(0.5);
        state.counters["p99_us"] = at(0.99);
        state.counters["max_us"] = samples.back();
    }
    pw::post_message(events->hwnd(), pw::WM_CLOSE);
    thread.join();
}

void BM_WindowEventRoundTrip_Null(benchmark::State& state) { round_trip(state, pw::Backend::Null); }
void BM_WindowEventRoundTrip_X11(benchmark::State& state) { round_trip(state, pw::Backend::X11); }

BENCHMARK(BM_WindowEventRoundTrip_Null)->UseRealTime()->MinTime(1.0);
BENCHMARK(BM_WindowEventRoundTrip_X11)->UseRealTime()->MinTime(1.0);

}  // namespace
