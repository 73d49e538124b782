#pragma once
// Time as the sans-IO cores see it: an instant is passed in by the caller,
// never read from a clock inside a core.

#include <chrono>

namespace vd_base {

using Clock = std::chrono::steady_clock;
using Instant = Clock::time_point;
using Duration = Clock::duration;

}  // namespace vd_base
