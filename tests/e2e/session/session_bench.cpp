// Whole sessions against the stand-in host on loopback, in this process:
// how long a session takes from spawn_session to Connected and to its first
// video frame, and what the session thread spends per megabit of video at
// the host's highest rate.
//
//   build/default/tests/e2e/session/bench-session-e2e

#include "stand_in_host.hpp"

#include "vd_session/viewer.hpp"

#include <benchmark/benchmark.h>

#include <time.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <memory>
#include <thread>
#include <vector>
#include <string>

namespace {

using namespace std::chrono_literals;
using vd_base::Clock;

double thread_cpu_seconds() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}

struct Note {
    enum class Kind { Connected, Frame, Picture, Ended } kind;
    Clock::time_point at;
    double cpu = 0;  // of the session thread, at Ended
    std::uint64_t video_bytes = 0;
    std::vector<std::pair<std::string, double>> phases = {};  // at Ended
};

// Runs on the session thread: times the events and keeps the thread's CPU count.
class TimingSink final : public vd_session::EventSink {
public:
    explicit TimingSink(vd_base::Sender<Note> notes) : notes_(std::move(notes)), cpu_at_start_(thread_cpu_seconds()) {}
    void on_session_event(vd_session::SessionEvent e) override {
        using E = vd_session::SessionEvent;
        if (std::holds_alternative<E::Connected>(e.kind)) {
            (void)notes_.send({Note::Kind::Connected, Clock::now()});
        } else if (auto* f = std::get_if<E::VideoFrame>(&e.kind)) {
            if (!video_bytes_) (void)notes_.send({Note::Kind::Frame, Clock::now()});
            // The instant the session's "first_picture" phase is taken from.
            if (f->contiguous && !picture_seen_) (void)notes_.send({Note::Kind::Picture, f->received});
            picture_seen_ = picture_seen_ || f->contiguous;
            video_bytes_ += f->data->size();
        } else if (std::holds_alternative<E::Ended>(e.kind)) {
            (void)notes_.send({Note::Kind::Ended, Clock::now(), thread_cpu_seconds() - cpu_at_start_, video_bytes_,
                               std::get<E::Ended>(e.kind).phases});
        }
    }

private:
    vd_base::Sender<Note> notes_;
    double cpu_at_start_;
    std::uint64_t video_bytes_ = 0;
    bool picture_seen_ = false;
};

vd_session::SessionHandle start(const vd_e2e::StandInHost& host, vd_base::Receiver<Note>& heard) {
    auto [tx, rx] = vd_base::channel<Note>();
    heard = std::move(rx);
    return vd_session::viewer::spawn_session(std::make_unique<TimingSink>(std::move(tx)), {host.address(), {}}, {});
}

std::optional<Note> wait(vd_base::Receiver<Note>& heard, Note::Kind kind) {
    for (;;) {
        auto n = heard.recv_timeout(20s);
        if (!n) return std::nullopt;
        if (n->kind == kind) return *n;
    }
}

void BM_SessionStart(benchmark::State& state) {
    static vd_e2e::StandInHost host;
    for (auto _ : state) {
        vd_base::Receiver<Note> heard = vd_base::channel<Note>().second;
        const auto spawned = Clock::now();
        auto handle = start(host, heard);
        auto connected = wait(heard, Note::Kind::Connected);
        auto frame = connected ? wait(heard, Note::Kind::Frame) : std::nullopt;
        handle.close();
        wait(heard, Note::Kind::Ended);
        if (!frame) {
            state.SkipWithError("no video");
            break;
        }
        const auto to_frame = std::chrono::duration<double>(frame->at - spawned).count();
        state.SetIterationTime(to_frame);
        state.counters["connected_ms"] = std::chrono::duration<double, std::milli>(connected->at - spawned).count();
        state.counters["first_frame_ms"] = to_frame * 1000;
    }
}
BENCHMARK(BM_SessionStart)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(1)->Repetitions(20)
    ->ReportAggregatesOnly(true);

double phase(const std::vector<std::pair<std::string, double>>& phases, std::string_view name) {
    for (const auto& [n, ms] : phases)
        if (n == name) return ms;
    return std::numeric_limits<double>::quiet_NaN();
}

double milliseconds_of(Clock::time_point t) { return std::chrono::duration<double, std::milli>(t.time_since_epoch()).count(); }

// The stand-in host's own phases of its last connection ("phase" records, on
// CLOCK_MONOTONIC as our steady clock), as milliseconds from `origin_ms` on
// the same clock; and how long it spent answering us in the DTLS and in the
// SCTP handshake.
std::vector<std::pair<std::string, double>> host_phases(const vd_e2e::StandInHost& host, double origin_ms) {
    const auto records = host.records();
    std::size_t from = 0;
    for (std::size_t i = 0; i < records.size(); ++i)
        if (records[i].value("name", "") == "offer_sent") from = i;
    std::vector<std::pair<std::string, double>> out;
    for (std::size_t i = from; i < records.size(); ++i) {
        const auto& r = records[i];
        if (r.value("event", "") == "phase")
            out.emplace_back(r.value("name", ""), r.value("monotonic", 0.0) * 1000 - origin_ms);
        else if (r.value("event", "") == "host-processing")
            out.emplace_back(r.value("handshake", "") + "_processing", r.value("ms", 0.0));
    }
    return out;
}

// From the offer to each phase of the set-up (the channels as the last one to
// open), against the stand-in host as it
// is (0) and with a DTLS side that drops what arrives in its first 300 ms
// after ICE (300): the cost of a dropped early flight beyond the host's own
// wait. Beside ours, the host's own phases from our reading of its offer
// ("host_": its ICE connected, DTLS started and connected, SCTP up, first
// video packet sent; with the drop, "host_dtls_listening", when its DTLS side
// starts to listen) and its time spent answering us in the DTLS and the SCTP
// handshakes ("host_dtls_processing", "host_sctp_processing"); then
// "check_to_connected", from our first succeeded check to DTLS done,
// "connected_after_host_ready", from the host's DTLS side being ready to our
// DTLS done, "beyond_host", that less the host's own DTLS processing (what
// the network, our side and, with the drop, our retransmission took), and
// "check_round_trip", our first check's round trip with the host's answer.
void BM_SessionSetupPhases(benchmark::State& state) {
    const auto drop = std::to_string(state.range(0));
    vd_e2e::StandInHost host{state.range(0) ? std::vector<std::string>{"--drop-early-dtls", drop} : std::vector<std::string>{}};
    for (auto _ : state) {
        vd_base::Receiver<Note> heard = vd_base::channel<Note>().second;
        auto handle = start(host, heard);
        auto picture = wait(heard, Note::Kind::Picture);
        handle.close();
        auto ended = wait(heard, Note::Kind::Ended);
        if (!picture || !ended) {
            state.SkipWithError("no video");
            break;
        }
        const auto& ours = ended->phases;
        const double offer = phase(ours, "offer_read");
        double channels_open = 0;
        for (const auto& [name, ms] : ours) {
            if (name.starts_with("channel_open_")) channels_open = std::max(channels_open, ms - offer);
            else if (name != "offer_read") state.counters[name] = ms - offer;
        }
        state.counters["all_channels_open"] = channels_open;
        // Our start on the steady clock, from the picture's instant and its phase.
        const double offer_at = milliseconds_of(picture->at) - phase(ours, "first_picture") + offer;
        const auto theirs = host_phases(host, offer_at);
        for (const auto& [name, ms] : theirs) state.counters["host_" + name] = ms;
        const double dtls_done = phase(ours, "dtls_done") - offer;
        state.counters["check_to_connected"] = dtls_done - (phase(ours, "first_pair_succeeded") - offer);
        const double ready = std::isnan(phase(theirs, "dtls_listening")) ? phase(theirs, "ice_connected")
                                                                        : phase(theirs, "dtls_listening");
        state.counters["connected_after_host_ready"] = dtls_done - ready;
        state.counters["beyond_host"] = dtls_done - ready - phase(theirs, "dtls_processing");
        state.counters["check_round_trip"] = phase(ours, "first_pair_succeeded") - phase(ours, "first_check_sent");
        state.SetIterationTime((phase(ours, "first_picture") - offer) / 1000);
    }
}
BENCHMARK(BM_SessionSetupPhases)->Arg(0)->Arg(300)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(1)
    ->Repetitions(7)->ReportAggregatesOnly(true);

// 640×360 noise at a 20 Mbit/s target: the fastest the stand-in host sends at its full 30 frames a second.
void BM_SessionCpuPerMegabit(benchmark::State& state) {
    static vd_e2e::StandInHost host{{"--video-width", "640", "--video-height", "360", "--bitrate", "20000000", "--noise"}};
    for (auto _ : state) {
        vd_base::Receiver<Note> heard = vd_base::channel<Note>().second;
        auto handle = start(host, heard);
        if (!wait(heard, Note::Kind::Frame)) {
            state.SkipWithError("no video");
            break;
        }
        const auto began = Clock::now();
        std::this_thread::sleep_for(10s);
        handle.close();
        auto ended = wait(heard, Note::Kind::Ended);
        if (!ended) {
            state.SkipWithError("no end");
            break;
        }
        const double megabits = static_cast<double>(ended->video_bytes) * 8 / 1e6;
        const double seconds = std::chrono::duration<double>(ended->at - began).count();
        state.SetIterationTime(ended->cpu);
        state.counters["cpu_ms_per_megabit"] = ended->cpu * 1000 / megabits;
        state.counters["mbps"] = megabits / seconds;
        state.counters["cpu_share"] = ended->cpu / seconds;
    }
}
BENCHMARK(BM_SessionCpuPerMegabit)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace
