#pragma once
// The answer to the host's offer: the local address to bind to, the session
// network with its gathered candidates, the stack set up for H.264 video
// alone, the answer and, with relays, the candidates sent one by one.

#include "vd_proto/signal.hpp"
#include "vd_rtc/config.hpp"
#include "vd_session/budget.hpp"
#include "vd_session/net.hpp"
#include "vd_session/viewer/signalling.hpp"
#include "vd_session/viewer/state.hpp"

#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <deque>
#include <vector>

namespace vd_session::viewer {

// `failed`: the session ends as failed, else as lost.
struct AnswerError {
    std::string text;
    bool failed = false;
};

using Ice = vd_proto::signal::SignalMessage::Ice;

// This computer's tailnet address, when Tailscale is installed and connected.
using TailscaleLookup = std::function<std::optional<vd_net::IpAddress>()>;
std::optional<vd_net::IpAddress> tailscale_address();

// The address the media socket binds to: `given`, else the route towards the
// first remote UDP IPv4 candidate (offer lines first, then the early "ice"
// messages), else the signalling peer's route with the Tailscale fallback.
vd_net::IpAddress choose_local_ip(std::string_view offer_sdp, const std::deque<Ice>& pending,
                               const std::optional<vd_net::IpAddress>& given, const std::optional<vd_net::IpAddress>& peer,
                               const TailscaleLookup& tailscale = tailscale_address);

// H.264 in three profiles at level 5.2, statistics each second, 1 MiB of send buffer.
vd_rtc::Config rtc_config();

// Runs on the session thread; blocks while gathering (3 s at most) and until the answer is sent.
std::expected<SessionState, AnswerError> accept_offer(Signalling& signalling, std::string_view offer_sdp,
                                                      std::deque<Ice> pending,
                                                      const std::optional<vd_net::IpAddress>& local_ip,
                                                      const net::NetWaker& waker, std::shared_ptr<Budget> budget);

}  // namespace vd_session::viewer
