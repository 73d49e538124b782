// One-shot timers and the layer's clock, which tests can replace by a manual one.

#include "state.hpp"

#include <algorithm>

namespace vd_platform::win {

using namespace detail;

namespace detail {


ManualClock& manual_clock() {
    static ManualClock* c = new ManualClock;
    return *c;
}

// Sets the start first and then adds the step: no start and 500 ms moves the present manual time
// on by 500 ms.
void set_manual_clock(std::optional<vd_base::Instant> start, vd_base::Duration advance_by) {
    auto& c = manual_clock();
    {
        std::lock_guard lock{c.mutex};
        if (start) c.at = *start;
        c.at += advance_by;
    }
    // Switched on after the time is set, so now does not read an unset instant; the wake-up then
    // makes sleeping threads check their timers again.
    c.on = true;
    wake_every_thread();
}

void stop_manual_clock() {
    manual_clock().on = false;
    wake_every_thread();
}

// Gives out one timer per call, the earliest: with timers due at 10 and 30 and the clock at 20,
// the first is returned and removed, the second stays.
std::optional<Msg> next_timer(ThreadState& ts, vd_base::Instant at) {
    std::erase_if(ts.timers, [&](const Timer& t) { return !ts.get(t.hwnd); });
    auto earliest = std::min_element(ts.timers.begin(), ts.timers.end(),
                                     [](const Timer& a, const Timer& b) { return a.due < b.due; });
    if (earliest == ts.timers.end() || earliest->due > at) return std::nullopt;
    Msg m{earliest->hwnd, WM_TIMER, earliest->id, 0, ts.last_time};
    ts.timers.erase(earliest);
    return m;
}

}  // namespace detail

vd_base::Instant now() {
    auto& c = manual_clock();
    if (c.on) {
        std::lock_guard lock{c.mutex};
        return c.at;
    }
    return vd_base::Clock::now();
}

bool set_timer(Hwnd hwnd, std::uintptr_t id, std::chrono::milliseconds delay) {
    auto* t = ts_if_any();
    if (!t || !t->get(hwnd)) return false;
    // A negative delay counts as zero, which makes the timer due at once.
    auto due = now() + std::max(delay, std::chrono::milliseconds{0});
    for (auto& tm : t->timers) {
        if (tm.hwnd == hwnd && tm.id == id) {
            // The same window and id re-arms the existing timer, so a pair never has two entries.
            tm.due = due;
            return true;
        }
    }
    t->timers.push_back(Timer{hwnd, id, due});
    return true;
}

bool kill_timer(Hwnd hwnd, std::uintptr_t id) {
    auto* t = ts_if_any();
    if (!t) return false;
    return std::erase_if(t->timers, [&](const Timer& tm) { return tm.hwnd == hwnd && tm.id == id; }) > 0;
}

}  // namespace vd_platform::win
