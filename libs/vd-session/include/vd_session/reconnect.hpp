#pragma once
// When a session window starts its session again. A lost connection is
// retried by itself after a delay that doubles up to a ceiling; waking from
// sleep, a network change and the user's Reconnect ask whether a start is
// due now. The window tells the record what happened (a start, a connection,
// an end) and asks it; nothing else changes its fields.

#include "vd_base/time.hpp"
#include "vd_session/end.hpp"

#include <chrono>
#include <cstdint>
#include <optional>
#include <utility>

namespace vd_session::reconnect {

enum class Reason : std::uint8_t {
    Woke = 0,            // this computer woke from sleep
    NetworkChanged = 1,
    UserAsked = 2,
};

class Backoff {
public:
    Backoff() = default;
    // A back-off whose next delay is `base` doubled `exponent` times, at most `max`.
    Backoff(vd_base::Duration base, vd_base::Duration max, std::uint32_t exponent = 0)
        : base_(base), max_(max), exponent_(exponent) {}

    // The window started a session: it counts as an attempt when an earlier
    // start, a pending retry or a connection came before it, and makes a
    // timer armed for an earlier serial stale.
    void on_start(vd_base::Instant now);
    // The session the window started connected.
    void on_connected();
    // After a session end: the serial of the armed reconnect and its delay,
    // for a lost connection only.
    std::optional<std::pair<std::uint64_t, vd_base::Duration>> next_delay(const SessionEnd& end, vd_base::Instant now);
    // Whether a start for this reason is due now; a due start resets the doubling.
    bool due(Reason reason, bool connected, vd_base::Instant now);

    // A retry is scheduled (and when).
    std::optional<vd_base::Instant> next_due() const { return next_due_; }
    bool retry_pending() const { return next_due_.has_value(); }
    // Session starts since the last successful connection.
    std::uint32_t attempts() const { return attempts_; }
    // Raised at every start and every scheduled retry.
    std::uint64_t serial() const { return serial_; }
    std::uint32_t exponent() const { return exponent_; }

private:
    vd_base::Duration base_ = std::chrono::milliseconds{500};
    vd_base::Duration max_ = std::chrono::seconds{8};
    std::uint32_t exponent_ = 0;
    std::optional<vd_base::Instant> next_due_;
    std::optional<vd_base::Instant> last_start_;
    std::uint64_t serial_ = 0;
    std::uint32_t attempts_ = 0;
    bool connected_since_start_ = false;
};

}  // namespace vd_session::reconnect
