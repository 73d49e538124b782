#pragma once
// The signalling connection as the session uses it. In a session it is the
// vd_signal::SignalConnection that `connect` opened; the loop's tests put a
// scripted host behind it.

#include "vd_proto/signal.hpp"
#include "vd_signal/connection.hpp"
#include "vd_session/end.hpp"
#include "vd_session/net/relay_target.hpp"
#include "vd_session/net/stack.hpp"

#include <expected>
#include <memory>
#include <optional>
#include <vector>

namespace vd_session::viewer {

using vd_proto::signal::SignalMessage;
using vd_signal::SignalError;

class Signalling {
public:
    virtual ~Signalling() = default;
    virtual std::expected<void, SignalError> send(const SignalMessage& message) = 0;
    virtual std::expected<std::optional<SignalMessage>, SignalError> try_recv() = 0;
    virtual std::expected<std::optional<SignalMessage>, SignalError> recv_timeout(vd_base::Duration timeout) = 0;
    virtual void close() = 0;
    // The connection came through the cloud connector (its guard is attached).
    virtual bool has_filter() const = 0;
    virtual const std::vector<net::IceServer>& ice_servers() const = 0;
    virtual bool relay_only() const = 0;
    virtual std::optional<vd_net::IpAddress> peer_ip() const = 0;
};

// A refusal keeps its sentence; every other signalling error is a lost connection.
SessionEnd end_from_signal_error(const SignalError& error);

// Sends one message of the window. A send that broke the connection (the
// host stopped taking data within the write time-out, or the socket failed)
// ends the session as lost; any other failure (a refusal by the filter) is
// logged and the message dropped.
std::optional<SessionEnd> send_from_window(Signalling& signalling, const SignalMessage& message);

std::unique_ptr<Signalling> connection_signalling(vd_signal::SignalConnection connection);

}  // namespace vd_session::viewer
