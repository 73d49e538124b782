#pragma once
// The host clock: the one time base of capture times, packet transit, the
// jitter buffer and the test signals, in ticks of 100 ns. The cores take
// its readings as arguments; the few loops that read it and sleep (the test
// signal, the test sink) are handed a `Clock`, so a test runs them on
// simulated time.

#include <cstdint>

namespace vd_audio {

using Ticks = std::uint64_t;
inline constexpr Ticks ticks_per_second = 10'000'000;
inline constexpr Ticks ticks_per_ms = 10'000;

// Host-clock ticks to nanoseconds (x 100), saturating.
constexpr std::uint64_t ticks_to_ns(Ticks t) {
    return t > UINT64_MAX / 100 ? UINT64_MAX : t * 100;
}

// Host-clock ticks to nanoseconds: ticks x numerator / denominator, a zero
// in either place counting as 1.
struct ClockRatio {
    std::uint32_t numerator = 100;
    std::uint32_t denominator = 1;

    // Both saturate at the largest 64-bit value.
    std::uint64_t to_ns(Ticks ticks) const;
    Ticks from_ns(std::uint64_t ns) const;
    // Nanoseconds from `then` to `now`; 0 when the clock went backwards.
    std::uint64_t elapsed_ns(Ticks now, Ticks then) const { return now > then ? to_ns(now - then) : 0; }
};

class Clock {
public:
    virtual ~Clock() = default;
    virtual Ticks now() const = 0;
    // Returns at once when `deadline` has passed.
    virtual void sleep_until(Ticks deadline) const = 0;
};

namespace devices {

// The monotonic clock of this machine, which the sound server's timing uses
// as well, so device latencies subtract from it directly.
Ticks host_clock();
const Clock& system_clock();

}  // namespace devices

}  // namespace vd_audio
