#include "vd_session/viewer/state.hpp"

namespace vd_session::viewer {

void ChannelSlots::clear(ChannelId id) {
    for (auto* slot : {&input, &cursor, &mic, &sound, &clipboard, &files})
        if (*slot == id) slot->reset();
}

SessionState::SessionState(std::unique_ptr<Rtc> r, std::unique_ptr<Link> n, std::shared_ptr<Budget> b)
    : rtc(std::move(r)), net(std::move(n)), budget(b ? std::move(b) : std::make_shared<Budget>()) {
    stats_at = net->now();
}

}  // namespace vd_session::viewer
