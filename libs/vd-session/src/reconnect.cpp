#include "vd_session/reconnect.hpp"

#include <algorithm>
#include <limits>

namespace vd_session::reconnect {

std::optional<std::pair<std::uint64_t, vd_base::Duration>> Backoff::next_delay(const SessionEnd& end,
                                                                                vd_base::Instant now) {
    last_start.reset();
    connected_since_start = false;
    if (end.kind != SessionEnd::Kind::ConnectionLost) {
        next_due.reset();
        attempts = 0;
        return std::nullopt;
    }

    const unsigned shift = std::min<std::uint32_t>(exponent, 16);
    const auto longest = vd_base::Duration::max().count();
    const auto ticks = base.count();
    vd_base::Duration delay = ticks > (longest >> shift) ? vd_base::Duration::max() : vd_base::Duration{ticks << shift};
    delay = std::min(delay, max);

    if (exponent != std::numeric_limits<std::uint32_t>::max()) ++exponent;
    ++serial;
    next_due = now + delay;
    return std::pair{serial, delay};
}

bool Backoff::due(Reason reason, bool connected, vd_base::Instant now) {
    bool answer = false;
    if (reason == Reason::UserAsked) {
        answer = true;
    } else if (connected) {
        answer = reason == Reason::Woke;
    } else if (next_due) {
        answer = true;
    } else if (last_start) {
        answer = now - *last_start >= std::chrono::seconds{1};
    }
    if (answer) exponent = 0;
    return answer;
}

}  // namespace vd_session::reconnect
