/*
 * Collects durations in microseconds and prints them in milliseconds: a sum of 5000 over two
 * samples with maximum 4000 gives 2.5/4.0.
 */
#include "vd_media/stats.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <limits>

namespace vd_media {

void TimingStats::add(std::uint64_t micros) {
    ++count;
    // Stays at the largest value instead of wrapping, which would make the average absurdly small.
    sum = micros > std::numeric_limits<std::uint64_t>::max() - sum ? std::numeric_limits<std::uint64_t>::max()
                                                                    : sum + micros;
    max = std::max(max, micros);
}

std::string stats_text(const TimingStats& stats) {
    if (stats.count == 0) return "-";
    const double average = static_cast<double>(stats.sum) / static_cast<double>(stats.count) / 1000.0;
    return fmt::format("{:.1f}/{:.1f}", average, static_cast<double>(stats.max) / 1000.0);
}

}  // namespace vd_media
