#pragma once
// When a session window starts its session again. A lost connection is
// retried by itself after a delay that doubles up to a ceiling; waking from
// sleep, a network change and the user's Reconnect ask whether a start is
// due now. The window keeps one record and owns every field but those that
// `next_delay` and `due` change.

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

struct Backoff {
    vd_base::Duration base = std::chrono::milliseconds{500};
    vd_base::Duration max = std::chrono::seconds{8};
    std::uint32_t exponent = 0;
    std::optional<vd_base::Instant> next_due;
    std::optional<vd_base::Instant> last_start;
    std::uint64_t serial = 0;
    std::uint32_t attempts = 0;
    bool connected_since_start = false;

    // After a session end: the serial of the armed reconnect and its delay,
    // for a lost connection only.
    std::optional<std::pair<std::uint64_t, vd_base::Duration>> next_delay(const SessionEnd& end, vd_base::Instant now);

    bool due(Reason reason, bool connected, vd_base::Instant now);
};

}  // namespace vd_session::reconnect
