#pragma once
// One remote session on a thread of its own, "vd-viewer-session": it opens
// signalling, waits for the host's offer, answers it and runs the event loop
// until the session ends. The window holds the returned handle; the session
// reports through the window's sink and ends with `Ended`.

#include "vd_base/channel.hpp"
#include "vd_session/budget.hpp"
#include "vd_session/command.hpp"
#include "vd_session/end.hpp"
#include "vd_session/handle.hpp"
#include "vd_session/net/stack.hpp"
#include "vd_session/net/waker.hpp"
#include "vd_session/sink.hpp"
#include "vd_session/viewer/signalling.hpp"
#include "vd_base/time.hpp"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace vd_session::viewer {

struct SessionTarget {
    std::string address;  // host and port, or a "vdcloud:" address
    std::optional<vd_net::IpAddress> local_ip;  // where the media socket binds; none: chosen
};

// Starts the session thread and returns at once.
SessionHandle spawn_session(std::unique_ptr<EventSink> sink, SessionTarget target,
                            std::optional<std::uint32_t> display);

// Waits, for at most `timeout`, until every session thread has ended, and
// joins them. The program calls it before it exits, once its windows have
// closed their sessions; false when some session still runs (the program
// should then end without static destruction, with std::quick_exit).
bool wait_for_sessions(vd_base::Duration timeout);

// The clock the wait for the offer reads; tests give a fake one.
using Now = std::function<vd_base::Instant()>;

void session_thread_main(std::unique_ptr<EventSink> sink, SessionTarget target, std::string query,
                         vd_base::Receiver<SessionCommand> commands, net::NetWaker waker,
                         std::shared_ptr<Budget> budget);

using SetupPhases = std::vector<std::pair<std::string, double>>;

// `phases` gets the set-up's timeline, as far as it went.
SessionEnd run_session(EventSink& sink, const SessionTarget& target, const std::string& query,
                       vd_base::Receiver<SessionCommand>& commands, const net::NetWaker& waker,
                       std::shared_ptr<Budget> budget, SetupPhases* phases = nullptr);

// The part after the connect: the wait for the offer, the answer and the loop.
SessionEnd run_signalled(Signalling& signalling, EventSink& sink, const SessionTarget& target,
                         vd_base::Receiver<SessionCommand>& commands, const net::NetWaker& waker,
                         std::shared_ptr<Budget> budget, vd_base::Instant start,
                         const Now& now = vd_base::Clock::now, SetupPhases* phases = nullptr);

}  // namespace vd_session::viewer
