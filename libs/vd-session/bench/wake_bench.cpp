// How long a session thread blocked in its network wait takes to run after
// another thread wakes it: from the wake call to wait_input's return.

#include "vd_session/net.hpp"

#include <benchmark/benchmark.h>

#include <atomic>
#include <thread>

namespace {

using vd_base::Clock;
using namespace std::chrono_literals;

class IdleStack : public vd_session::net::Stack {
public:
    std::expected<void, std::string> add_local_candidate(const vd_session::net::LocalCandidate&) override { return {}; }
    bool accepts(const vd_session::net::Datagram&) const override { return true; }
    std::expected<void, std::string> handle_input(vd_base::Instant, const vd_session::net::Datagram&) override {
        return {};
    }
    std::expected<void, std::string> handle_timeout(vd_base::Instant) override { return {}; }
};

void wait_input_wake_latency(benchmark::State& state) {
    vd_session::net::NetWaker waker;
    auto net = vd_session::net::SessionNet::open(vd_net::IpAddress::v4(127, 0, 0, 1), waker);
    if (!net) {
        state.SkipWithError("no socket");
        return;
    }
    IdleStack stack;
    std::atomic<int> round{0};
    std::atomic<bool> done{false};
    std::atomic<Clock::rep> woke_at{0};
    std::thread waker_thread([&] {
        int seen = 0;
        while (!done.load()) {
            if (round.load() == seen) continue;
            seen = round.load();
            // Long enough for the session thread to be asleep in ppoll.
            std::this_thread::sleep_for(200us);
            woke_at.store(Clock::now().time_since_epoch().count());
            vd_session::net::wake(waker);
        }
    });
    for (auto _ : state) {
        round.fetch_add(1);
        (void)vd_session::net::wait_input(*net, stack, Clock::now() + 10s, 20ms);
        const auto returned = Clock::now().time_since_epoch().count();
        state.SetIterationTime(static_cast<double>(returned - woke_at.load()) * 1e-9);
    }
    done = true;
    waker_thread.join();
}
BENCHMARK(wait_input_wake_latency)->UseManualTime()->Iterations(2000);

}  // namespace
