/*
 * Reads the real-time clock once and splits it into local hour, minute, second and millisecond,
 * and formats such a value as text like 09:05:03.007.
 */
#include "vd_base/local_time.hpp"

#include <fmt/format.h>

#include <ctime>

namespace vd_base {

TimeOfDay local_time_of_day() {
    timespec ts{};
    clock_gettime(CLOCK_REALTIME, &ts);
    tm parts{};
    localtime_r(&ts.tv_sec, &parts);
    return TimeOfDay{parts.tm_hour, parts.tm_min, parts.tm_sec, static_cast<int>(ts.tv_nsec / 1'000'000)};
}

std::string format_time_of_day(const TimeOfDay& t) {
    return fmt::format("{:02}:{:02}:{:02}.{:03}", t.hour, t.minute, t.second, t.millisecond);
}

}  // namespace vd_base
