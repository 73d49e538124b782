// WM_POWERBROADCAST from the power watch, while any top-level window on an X
// server exists.

#include "state.hpp"

#include <vd_platform/power/watch.hpp>

#include <memory>
#include <mutex>

namespace vd_platform::win::detail {

namespace {

struct PowerService {
    std::mutex mutex;
    int windows = 0;
    std::unique_ptr<vd_platform::power::Watch> watch;
};

PowerService& power_service() {
    static PowerService* s = new PowerService;  // outlives every thread, also at exit
    return *s;
}

}  // namespace

void power_watch_acquire() {
    auto& s = power_service();
    std::lock_guard lock{s.mutex};
    if (s.windows++ == 0) {
        s.watch = vd_platform::power::Watch::start(
            [] { broadcast_to_top_levels(WM_POWERBROADCAST, PBT_APMRESUMEAUTOMATIC, 0); });
    }
}

void power_watch_release() {
    auto& s = power_service();
    std::unique_ptr<vd_platform::power::Watch> stopping;
    {
        std::lock_guard lock{s.mutex};
        if (s.windows == 0) return;
        if (--s.windows == 0) stopping = std::move(s.watch);
    }
}

}  // namespace vd_platform::win::detail
