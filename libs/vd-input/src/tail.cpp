#include "vd_input/tail.hpp"

#include <algorithm>
#include <chrono>

namespace vd_input::tail {

namespace {

using namespace std::chrono_literals;

constexpr vd_base::Duration long_hold = 300ms;
constexpr vd_base::Duration release_delay = 150ms;

}  // namespace

std::vector<InputEvent> Tail::push(InputEvent event, vd_base::Instant now, bool hold) {
    vd_base::Instant due = now;
    if (const auto* down = std::get_if<InputEvent::KeyDown>(&event.kind)) {
        bool known = std::any_of(downs_.begin(), downs_.end(), [&](const Down& d) { return d.name == down->code; });
        if (!known) downs_.push_back(Down{down->code, now});  // a repeat keeps the first instant
    } else if (const auto* up = std::get_if<InputEvent::KeyUp>(&event.kind)) {
        auto it = std::find_if(downs_.begin(), downs_.end(), [&](const Down& d) { return d.name == up->code; });
        if (it != downs_.end()) {
            vd_base::Duration held = now > it->at ? now - it->at : vd_base::Duration::zero();
            downs_.erase(it);
            if (hold && held >= long_hold) due = now + release_delay;
        }
    }
    if (queue_.empty() && due <= now) return {std::move(event)};
    queue_.push_back(Waiting{due, std::move(event)});
    return take_due(now);
}

std::vector<InputEvent> Tail::due(vd_base::Instant now) { return take_due(now); }

void Tail::clear() {
    downs_.clear();
    queue_.clear();
}

std::optional<vd_base::Instant> Tail::next_due() const {
    if (queue_.empty()) return std::nullopt;
    return queue_.front().due;
}

std::vector<InputEvent> Tail::take_due(vd_base::Instant now) {
    // A delayed release holds back whatever came after it, even what is due.
    std::vector<InputEvent> out;
    while (!queue_.empty() && queue_.front().due <= now) {
        out.push_back(std::move(queue_.front().event));
        queue_.pop_front();
    }
    return out;
}

}  // namespace vd_input::tail
