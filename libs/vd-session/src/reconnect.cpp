/*
 * Decides how long to wait before the next connection attempt and whether a trigger may start one
 * at once. on_start, on_connected and next_delay record the state that due reads; repeated losses
 * double the delay up to max_, until on_connected or a granted due resets the exponent.
 */
#include "vd_session/reconnect.hpp"

#include <algorithm>
#include <limits>

namespace vd_session::reconnect {

void Backoff::on_start(vd_base::Instant now) {
    // A very first start leaves the count at 0; a start after a scheduled delay, an unfinished
    // start or a connection adds one.
    if ((next_due_ || last_start_ || connected_since_start_) && attempts_ != std::numeric_limits<std::uint32_t>::max()) {
        ++attempts_;
    }
    connected_since_start_ = false;
    ++serial_;
    last_start_ = now;
    next_due_.reset();
}

void Backoff::on_connected() {
    exponent_ = 0;
    attempts_ = 0;
    last_start_.reset();
    next_due_.reset();
    connected_since_start_ = true;
}

std::optional<std::pair<std::uint64_t, vd_base::Duration>> Backoff::next_delay(const SessionEnd& end,
                                                                                vd_base::Instant now) {
    last_start_.reset();
    connected_since_start_ = false;
    if (end.kind != SessionEnd::Kind::ConnectionLost) {
        next_due_.reset();
        attempts_ = 0;
        return std::nullopt;
    }

    const unsigned shift = std::min<std::uint32_t>(exponent_, 16);
    const auto longest = vd_base::Duration::max().count();
    const auto ticks = base_.count();
    // Compared before the shift, so the tick count cannot overflow. With a base of 1 s, exponents
    // 0, 1 and 2 give 1 s, 2 s and 4 s.
    vd_base::Duration delay = ticks > (longest >> shift) ? vd_base::Duration::max() : vd_base::Duration{ticks << shift};
    delay = std::min(delay, max_);

    if (exponent_ != std::numeric_limits<std::uint32_t>::max()) ++exponent_;
    ++serial_;
    next_due_ = now + delay;
    return std::pair{serial_, delay};
}

bool Backoff::due(Reason reason, bool connected, vd_base::Instant now) {
    bool answer = false;
    if (reason == Reason::UserAsked) {
        answer = true;
    } else if (connected) {
        answer = reason == Reason::Woke;
    } else if (next_due_) {
        answer = true;
    } else if (last_start_) {
        // An attempt under way is left alone until it is a second old.
        answer = now - *last_start_ >= std::chrono::seconds{1};
    }
    if (answer) exponent_ = 0;
    return answer;
}

}  // namespace vd_session::reconnect
