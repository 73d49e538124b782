#pragma once
// What one signalling message of the host does to the session, before the
// offer and in the event loop alike: one table, so the two phases cannot
// drift apart. Only what the phase changes is told apart here: before the
// offer "welcome" is reported and "offer" is answered, afterwards "path",
// "stats" and "mic" are reported and a second offer is dropped.

#include "vd_proto/signal.hpp"
#include "vd_session/end.hpp"
#include "vd_session/sink.hpp"

#include <deque>
#include <functional>
#include <optional>
#include <string>
#include <utility>

namespace vd_session::viewer {

enum class Phase { BeforeOffer, Running };

// Where the message's effects go.
struct HostMessageContext {
    Phase phase = Phase::BeforeOffer;
    EventSink& sink;
    // Remote candidates not yet handed to the stack, in arrival order.
    std::deque<vd_proto::signal::SignalMessage::Ice>& candidates;
    // Our own (direct, label) for a "path" message, when we know better than the host.
    std::function<std::optional<std::pair<bool, std::string>>()> own_path = {};
};

struct HostMessageOutcome {
    std::optional<SessionEnd> end;
    std::optional<std::string> offer;  // the offer's SDP, before the offer only
};

HostMessageOutcome on_host_message(const HostMessageContext& context, vd_proto::signal::SignalMessage& message);

}  // namespace vd_session::viewer
