#pragma once
// The answered session's one loop: it drives the stack (datagrams, timers,
// events), turns stack events into session events, the window's commands
// into data-channel messages and signalling, reads the host's signalling,
// watches the connection's health, reports receive statistics once a
// second, and sleeps in the network wait for at most 20 ms at a time.

#include "vd_base/channel.hpp"
#include "vd_session/command.hpp"
#include "vd_session/end.hpp"
#include "vd_session/sink.hpp"
#include "vd_session/viewer/signalling.hpp"
#include "vd_session/viewer/state.hpp"

#include <optional>
#include <string_view>

namespace vd_session::viewer {

// `start`: the instant before signalling was opened; it bounds the time to connect.
// The set-up's timeline: milliseconds from `start` to each phase reached, in order.
std::vector<std::pair<std::string, double>> setup_phases(const SessionState& state, vd_base::Instant start);

SessionEnd event_loop(SessionState& state, Signalling& signalling, vd_base::Receiver<SessionCommand>& commands,
                      EventSink& sink, vd_base::Instant start);

// The work done while the stack has nothing to give; true when something was done.
bool service_queues(SessionState& state);
void add_remote_candidate(SessionState& state, std::string_view text);
std::optional<SessionEnd> check_silence(const SessionState& state);
void report_stats(SessionState& state, EventSink& sink);

}  // namespace vd_session::viewer
