#pragma once
// Timing samples of the decode thread's periodic log line.

#include <cstdint>
#include <string>

namespace vd_media {

struct TimingStats {
    std::uint64_t count = 0;
    std::uint64_t sum = 0;  // microseconds
    std::uint64_t max = 0;  // microseconds

    void add(std::uint64_t micros);
};

// "average/maximum" in milliseconds with one decimal (3.2/7.9), or "-" without samples.
std::string stats_text(const TimingStats& stats);

}  // namespace vd_media
