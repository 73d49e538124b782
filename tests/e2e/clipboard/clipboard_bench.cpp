// A 10 MiB PNG over a loopback session, each way, beside the raw throughput
// of the same data channel:
//   host → here: from the host's first message to the copy being offered on
//                this side's X clipboard (written, with its bitmap form);
//   here → host: from the check that reads this side's clipboard to the host
//                holding the whole copy;
//   raw:         10 MiB of chunk-sized messages that no reader takes, from the
//                host's first message to the session's last event.
//
//   build/default/tests/e2e/clipboard/bench-clipboard-e2e

#include "clipboard_scene.hpp"

#include <vd_clipboard/dib.hpp>

#include <benchmark/benchmark.h>

#include <fstream>

namespace {

using namespace std::chrono_literals;
using Bytes = std::vector<std::uint8_t>;
using Clock = std::chrono::steady_clock;

constexpr std::uint64_t TEN_MIB = 10u << 20;

// Noise does not compress: 1600 x 1638 RGBA is a PNG of about 10 MiB.
const Bytes& ten_mib_png() {
    static const Bytes png = [] {
        vd_clipboard::dib::Picture pic{Bytes(std::size_t{1600} * 1638 * 4), 1600, 1638, true};
        std::uint32_t v = 3;
        for (auto& x : pic.rgba) x = static_cast<std::uint8_t>((v = v * 1664525u + 1013904223u) >> 24);
        return *vd_clipboard::dib::encode_png(pic);
    }();
    return png;
}

// The host's monotonic seconds (Python's time.monotonic) as our clock: both read CLOCK_MONOTONIC.
Clock::time_point from_host(double seconds) {
    return Clock::time_point{std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds))};
}

std::optional<Clock::time_point> host_time(vd_e2e::StandInHost& host, const char* event, const char* key) {
    auto r = host.wait_for_record([&](const nlohmann::json& j) { return j.value("event", "") == event; }, 60s);
    if (r.is_null()) return std::nullopt;
    return from_host(r[key].get<double>());
}

void BM_HostPngToClipboard(benchmark::State& state) {
    vd_testsupport::TempDir dir{"vd-clipboard-bench"};
    const auto file = dir.path() / "copy.png";
    std::ofstream{file, std::ios::binary}.write(reinterpret_cast<const char*>(ten_mib_png().data()),
                                                static_cast<std::streamsize>(ten_mib_png().size()));
    for (auto _ : state) {
        vd_e2e::ClipboardScene scene{{"--clipboard-item", "image/png=" + file.string(), "--clipboard-delay", "0.5"}};
        auto done = scene.wait_status("clipboard: received copy", 60s);
        const auto offered = Clock::now();
        auto start = host_time(scene.host(), "clipboard-sending", "start");
        if (!done || !start) {
            state.SkipWithError("no copy");
            break;
        }
        state.SetIterationTime(std::chrono::duration<double>(offered - *start).count());
        state.counters["png_MiB"] = static_cast<double>(ten_mib_png().size()) / (1 << 20);
    }
}
BENCHMARK(BM_HostPngToClipboard)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(1)->Repetitions(3);

void BM_ClipboardPngToHost(benchmark::State& state) {
    for (auto _ : state) {
        vd_e2e::ClipboardScene scene{{}};
        if (!scene.wait_channel_open(20s)) {
            state.SkipWithError("no channel");
            break;
        }
        scene.copy_there("image/png", ten_mib_png());
        const auto start = Clock::now();
        scene.sync().check_now();
        auto done = host_time(scene.host(), "clipboard-copy", "done");
        if (!done) {
            state.SkipWithError("no copy at the host");
            break;
        }
        state.SetIterationTime(std::chrono::duration<double>(*done - start).count());
    }
}
BENCHMARK(BM_ClipboardPngToHost)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(1)->Repetitions(3);

void BM_RawChannelTenMiB(benchmark::State& state) {
    for (auto _ : state) {
        vd_e2e::ClipboardScene scene{{"--clipboard-raw", std::to_string(TEN_MIB), "--clipboard-delay", "0.5"}};
        // Each message also carries its 16-byte header.
        const std::uint64_t messages = (TEN_MIB + 65519) / 65520;
        auto last = scene.wait_clipboard_bytes(TEN_MIB + messages * 16, 60s);
        auto start = host_time(scene.host(), "clipboard-sending", "start");
        if (!last || !start) {
            state.SkipWithError("no data");
            break;
        }
        state.SetIterationTime(std::chrono::duration<double>(*last - *start).count());
    }
}
BENCHMARK(BM_RawChannelTenMiB)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(1)->Repetitions(3);

// The other way: 10 MiB of chunk-sized messages no reader takes, from this side to the host.
void BM_RawChannelTenMiBToHost(benchmark::State& state) {
    for (auto _ : state) {
        vd_e2e::ClipboardScene scene{{}};
        if (!scene.wait_channel_open(20s)) {
            state.SkipWithError("no channel");
            break;
        }
        std::vector<Bytes> messages;
        for (std::uint64_t left = TEN_MIB; left > 0;) {
            const std::uint64_t n = std::min<std::uint64_t>(left, 65520);
            messages.emplace_back(16 + n, 0);
            left -= n;
        }
        std::uint64_t total = 0;
        for (const auto& m : messages) total += m.size();
        const auto start = Clock::now();
        scene.with_session([&](const vd_session::SessionHandle& s) { s.send_clipboard_items(std::move(messages)); });
        auto r = scene.host().wait_for_record(
            [&](const nlohmann::json& j) {
                return j.value("event", "") == "clipboard-other" && j["total"].get<std::uint64_t>() >= total;
            },
            60s);
        if (r.is_null()) {
            state.SkipWithError("no data at the host");
            break;
        }
        state.SetIterationTime(std::chrono::duration<double>(from_host(r["done"].get<double>()) - start).count());
    }
}
BENCHMARK(BM_RawChannelTenMiBToHost)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(1)->Repetitions(3);

}  // namespace
