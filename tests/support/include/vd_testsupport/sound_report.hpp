#pragma once
// What the sound benchmarks report: the beeps' delays (their median and 99th
// percentile) and the underruns per minute that the sound receiver's
// statistics lines ("sound: ... underruns=N ...") add up to. Header only,
// for the benchmark programs, which link Google Benchmark.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <regex>
#include <string>
#include <vector>

namespace vd_testsupport {

inline double underruns_per_minute(const std::vector<std::string>& lines, double minutes) {
    static const std::regex underruns{"underruns=([0-9]+)"};
    double sum = 0;
    for (const auto& l : lines) {
        std::smatch m;
        if (l.starts_with("sound: ") && std::regex_search(l, m, underruns)) sum += std::stod(m[1]);
    }
    return sum / minutes;
}

inline void report_delays(benchmark::State& state, std::vector<double> delays, double underruns_per_min) {
    std::sort(delays.begin(), delays.end());
    if (delays.empty()) {
        state.SkipWithError("no beeps");
        return;
    }
    state.counters["beeps"] = static_cast<double>(delays.size());
    state.counters["median_ms"] = delays[delays.size() / 2];
    state.counters["p99_ms"] = delays[std::min(delays.size() - 1, delays.size() * 99 / 100)];
    state.counters["underruns_per_min"] = underruns_per_min;
}

}  // namespace vd_testsupport
