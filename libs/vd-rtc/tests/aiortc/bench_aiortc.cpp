// Against the aiortc host on loopback, side by side with aiortc against
// itself: the time from the host's first step of the offer to every channel
// open, and the throughput of 64 KiB messages from the host on "files".
// Both are dominated by the Python host; the ratios say what our peer costs
// on top (or saves) against aiortc's own answerer.

#include "../session_config.hpp"
#include "loopback.hpp"

#include <benchmark/benchmark.h>

namespace vd_rtc::testing {
namespace {

// Given to both programs, so the two throughputs are for the same amount of data.
constexpr int megabytes = 16;

// Holds the numbers of one run, and in BM_AiortcHost also their sums over the runs.
struct Figures {
    double open_seconds = 0;
    double seconds = 0;
    double bytes = 0;
};

// One transfer from the host to our peer. Gives nothing when no offer comes, the answer fails, the
// peer fails or 120 seconds pass.
std::optional<Figures> ours() {
    Control control;
    auto host = start_host(control, "throughput", {"--megabytes", std::to_string(megabytes)});
    SocketPeer peer{session_config()};
    auto offer = control.receive(20s);
    if (!offer) return std::nullopt;
    auto answer = peer.peer().accept(*Peer::read_offer((*offer)["sdp"].get<std::string>()));
    if (!answer) return std::nullopt;
    control.send({{"type", "answer"}, {"sdp", *answer}});
    Figures f;
    std::uint64_t received = 0;
    const std::uint64_t total = std::uint64_t{megabytes} * 1024 * 1024;
    bool acknowledged = false;
    auto end = vd_base::Clock::now() + 120s;
    while (vd_base::Clock::now() < end && !peer.failure) {
        peer.run(5ms, [&](Event& e) {
            if (auto* d = std::get_if<ChannelData>(&e)) received += d->data.size();
            return false;
        });
        if (auto m = control.try_receive()) {
            // Comes in a message of its own before the result, so it is kept in f until the result
            // completes the figures.
            if ((*m)["type"] == "opened") f.open_seconds = (*m)["seconds"].get<double>();
            if ((*m)["type"] == "result") {
                f.seconds = (*m)["seconds"].get<double>();
                f.bytes = static_cast<double>((*m)["bytes"].get<std::uint64_t>());
                return f;
            }
        }
        // Sent once, after 16777216 bytes have arrived. The loop goes on afterwards because the
        // host's result, which holds the timing, is still to come.
        if (received >= total && !acknowledged) {
            control.send({{"type", "received"}, {"bytes", received}});
            acknowledged = true;
        }
    }
    return std::nullopt;
}

std::optional<Figures> aiortc_itself() {
    auto process = vd_testsupport::Process::start(
        {"/usr/bin/python3", vd_testsupport::source_path("libs/vd-rtc/tests/aiortc/self.py").string(), "--megabytes",
         std::to_string(megabytes)});
    if (!process.wait_for_output("\"bytes\"", 120s)) return std::nullopt;
    auto output = process.output();
    // Cuts from the first '{' to the first '}', so the report must be a flat object and the first
    // braces in the output.
    auto json = nlohmann::json::parse(output.substr(output.find('{'), output.find('}') - output.find('{') + 1));
    return Figures{json["open_seconds"].get<double>(), json["seconds"].get<double>(), json["bytes"].get<double>()};
}

void BM_AiortcHost(benchmark::State& state) {
    Figures a{}, b{};
    int runs = 0;
    for (auto _ : state) {
        auto mine = ours();
        auto theirs = aiortc_itself();
        if (!mine || !theirs) {
            state.SkipWithError("a run did not finish");
            return;
        }
        // The reported time is our transfer as the host measured it; aiortc's own run goes into
        // the counters alone.
        state.SetIterationTime(mine->seconds);
        a.open_seconds += mine->open_seconds, a.seconds += mine->seconds, a.bytes += mine->bytes;
        b.open_seconds += theirs->open_seconds, b.seconds += theirs->seconds, b.bytes += theirs->bytes;
        ++runs;
    }
    state.counters["open_ms_ours"] = a.open_seconds * 1000 / runs;
    state.counters["open_ms_aiortc_itself"] = b.open_seconds * 1000 / runs;
    // Below 1 our peer opens the channels sooner; for throughput_ratio, above 1 means ours is
    // faster.
    state.counters["open_ratio"] = a.open_seconds / b.open_seconds;
    // Divides the summed bytes by the summed time, so slow runs weigh more: 16 MB in 1 s and 16 MB
    // in 3 s give 8 MB/s, not the mean of the two rates.
    state.counters["MBps_ours"] = a.bytes / a.seconds / 1e6;
    state.counters["MBps_aiortc_itself"] = b.bytes / b.seconds / 1e6;
    state.counters["throughput_ratio"] = (a.bytes / a.seconds) / (b.bytes / b.seconds);
}
// UseManualTime makes SetIterationTime count in place of the loop's wall time, which would include
// starting two Python programs.
BENCHMARK(BM_AiortcHost)->Iterations(3)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace vd_rtc::testing
