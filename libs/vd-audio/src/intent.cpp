#include "vd_audio/intent.hpp"

namespace vd_audio::intent {
namespace {

using namespace std::chrono_literals;
constexpr vd_base::Duration grace = 10s;
// Just after the deadline, so the check sees it passed.
constexpr vd_base::Duration check_after = 100ms;

}  // namespace

void MicIntent::set(std::optional<MicState> state, vd_base::Instant now) {
    if (state == MicState::Idle && state_ == MicState::Listening) deadline_ = now + grace;
    state_ = state;
}

std::optional<vd_base::Instant> MicIntent::next_check(vd_base::Instant now) const {
    if (deadline_ && now < *deadline_) return *deadline_ + check_after;
    return std::nullopt;
}

}  // namespace vd_audio::intent
