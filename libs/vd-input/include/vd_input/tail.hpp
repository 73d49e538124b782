#pragma once
// The pending-key tail. While the microphone is sent, a key released after
// being held for 300 ms or more goes out 150 ms late, and everything behind
// it waits its turn, so the host still sees all events in the order they
// were made. The tail does no I/O and reads no clock: the caller passes the
// instants in, sends what comes back, and asks again at next_due().

#include <vd_base/time.hpp>
#include <vd_proto/input.hpp>

#include <deque>
#include <optional>
#include <string>
#include <vector>

namespace vd_input::tail {

using vd_proto::input::InputEvent;

class Tail {
public:
    // The events due now, in order; `hold` switches the delayed release on.
    std::vector<InputEvent> push(InputEvent event, vd_base::Instant now, bool hold);
    // The waiting events whose instant has come, in order.
    std::vector<InputEvent> due(vd_base::Instant now);
    void clear();

    bool empty() const { return queue_.empty(); }
    // When the first waiting event is due; nothing when none waits.
    std::optional<vd_base::Instant> next_due() const;

private:
    struct Down {
        std::string name;
        vd_base::Instant at;
    };
    struct Waiting {
        vd_base::Instant due;
        InputEvent event;
    };
    std::vector<InputEvent> take_due(vd_base::Instant now);

    std::vector<Down> downs_;
    std::deque<Waiting> queue_;
};

}  // namespace vd_input::tail
