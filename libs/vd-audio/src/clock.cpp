/*
 * Converts between ticks and nanoseconds and supplies the system clock, which reads and sleeps on
 * CLOCK_MONOTONIC in ticks of 100 ns.
 */
#include "vd_audio/clock.hpp"

#include <cerrno>
#include <ctime>

#include <limits>

namespace vd_audio {
namespace {

__extension__ typedef unsigned __int128 Wide;

// The 128-bit product can't overflow; a zero `mul` or `div` counts as 1, and a result too large
// for 64 bits becomes the largest value. With 100/1, 5 ticks give 500 ns.
std::uint64_t scale(std::uint64_t v, std::uint32_t mul, std::uint32_t div) {
    const Wide r = static_cast<Wide>(v) * (mul == 0 ? 1 : mul) / (div == 0 ? 1 : div);
    return r > std::numeric_limits<std::uint64_t>::max() ? std::numeric_limits<std::uint64_t>::max()
                                                         : static_cast<std::uint64_t>(r);
}

}  // namespace

std::uint64_t ClockRatio::to_ns(Ticks ticks) const { return scale(ticks, numerator, denominator); }
Ticks ClockRatio::from_ns(std::uint64_t ns) const { return scale(ns, denominator, numerator); }

}  // namespace vd_audio

namespace vd_audio::devices {
namespace {

class SystemClock final : public Clock {
public:
    Ticks now() const override { return host_clock(); }
    void sleep_until(Ticks deadline) const override {
        timespec at{static_cast<time_t>(deadline / ticks_per_second),
                    static_cast<long>(deadline % ticks_per_second * 100)};
        // The deadline is absolute, so a sleep resumed after a signal still ends at the same
        // moment.
        while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &at, nullptr) == EINTR) {
        }
    }
};

}  // namespace

Ticks host_clock() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<Ticks>(ts.tv_sec) * ticks_per_second + static_cast<Ticks>(ts.tv_nsec) / 100;
}

const Clock& system_clock() {
    static const SystemClock clock;
    return clock;
}

}  // namespace vd_audio::devices
