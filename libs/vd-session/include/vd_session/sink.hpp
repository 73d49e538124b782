#pragma once
// Where a session reports to its window. The window's sink is handed to the
// session when it starts and from then on belongs to the session thread:
// every event reaches it synchronously on that thread, in the order it
// happened, and `Ended` is always the last.

#include "vd_session/event.hpp"

namespace vd_session {

class EventSink {
public:
    virtual ~EventSink() = default;
    virtual void on_session_event(SessionEvent event) = 0;
};

}  // namespace vd_session
