#pragma once
// A clock for gathering that moves on only when a wait finds nothing: a relay
// that never answers uses up its share at once, while one on loopback still
// answers within the short real wait of each step. It keeps every instant it
// moved to, so a test can read the retransmission schedule.

#include "vd_session/net.hpp"

#include <algorithm>
#include <atomic>
#include <vector>

namespace vd_session::testing {

class ManualClock final : public net::NetClock {
public:
    static constexpr vd_base::Instant epoch = vd_base::Instant{} + std::chrono::hours{100};

    vd_base::Instant now() const override { return epoch + vd_base::Duration{elapsed_.load()}; }
    vd_base::Duration real_wait(vd_base::Duration wait) const override {
        return std::min<vd_base::Duration>(wait, std::chrono::milliseconds{20});
    }
    void passed(vd_base::Duration wait) override {
        elapsed_ += wait.count();
        steps.push_back(now() - epoch);
    }
    vd_base::Duration elapsed() const { return vd_base::Duration{elapsed_.load()}; }

    std::vector<vd_base::Duration> steps;  // the time since the epoch after each step

private:
    std::atomic<vd_base::Duration::rep> elapsed_{0};
};

}  // namespace vd_session::testing
