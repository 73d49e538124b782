#pragma once
// The local wall-clock time of day, as the log lines show it.

#include <string>

namespace vd_base {

struct TimeOfDay {
    int hour = 0;
    int minute = 0;
    int second = 0;
    int millisecond = 0;
};

TimeOfDay local_time_of_day();
// "HH:MM:SS.mmm", zero-padded.
std::string format_time_of_day(const TimeOfDay& t);

}  // namespace vd_base
