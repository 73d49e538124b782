// Message round trip between two window threads: post_message to a window
// of the other thread, which answers with a post back; each side waits in
// get_message (eventfd wake-up, then poll on the queue and, on X, the
// display connection). One iteration is one round trip, so half of it is
// the time from a post to the other thread's get_message returning it.

#include <vd_platform/win/window.hpp>

#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdlib>
#include <thread>

namespace {

using namespace vd_platform::win;

constexpr std::uint32_t ping = WM_APP + 1;
constexpr std::uint32_t pong = WM_APP + 2;
constexpr std::uint32_t stop = WM_APP + 3;

void round_trip(benchmark::State& state, Backend backend) {
    if (backend == Backend::X11 && !std::getenv("DISPLAY")) {
        state.SkipWithError("no DISPLAY for the X backend");
        return;
    }
    configure(backend);
    // Each run on a fresh pair of threads, so the backend chosen is the one used.
    std::thread runner{[&] {
        auto here = create_window(WindowSpec{{}, "bench", "bench", Rect{0, 0, 10, 10}, false, 0, {}});
        if (!here) {
            state.SkipWithError(here.error().c_str());
            for (auto _ : state) {
            }
            return;
        }
        std::atomic<std::uint64_t> peer_id{0};
        std::thread peer{[&] {
            auto there = create_window(WindowSpec{{}, "peer", "peer", Rect{0, 0, 10, 10}, false, 0, {}});
            peer_id = there->id;
            Msg m;
            while (get_message(m)) {
                if (m.message == ping) post_message(*here, pong);
                if (m.message == stop) break;
            }
            destroy_window(*there);
        }};
        while (peer_id == 0) std::this_thread::yield();
        Hwnd there{peer_id};
        Msg m;
        for (auto _ : state) {
            post_message(there, ping);
            while (get_message(m) && m.message != pong) {
            }
        }
        post_message(there, stop);
        peer.join();
        destroy_window(*here);
    }};
    runner.join();
}

void BM_RoundTripNull(benchmark::State& state) { round_trip(state, Backend::Null); }
void BM_RoundTripX11(benchmark::State& state) { round_trip(state, Backend::X11); }

BENCHMARK(BM_RoundTripNull)->UseRealTime();
BENCHMARK(BM_RoundTripX11)->UseRealTime();

}  // namespace
