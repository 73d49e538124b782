#pragma once
// Waking a computer: a cloud device through the cloud service; a computer
// of the tailnet through another computer of the same user that runs the
// host, is awake, shares one of its networks and offered to relay: it is
// asked over HTTP to send the wake packets. Every outcome is one sentence.

#include "vd_launcher/computers/options.hpp"
#include "vd_proto/host.hpp"
#include "vd_tailscale/status.hpp"
#include "vd_wake/plan.hpp"

#include <expected>
#include <optional>
#include <string>
#include <string_view>

namespace VornDesktop::computers {

// The body of `wake_computer`: the success text or the error text.
std::expected<std::string, std::string> wake(std::string_view target, const Options& options);

// An answering node whose host offers to relay.
std::optional<vd_wake::Relay> relay_candidate(const vd_tailscale::TailscaleNode& node, const vd_proto::HostInfo& info,
                                              std::uint16_t port = host_port);

// "POST /api/wake/{mac}" to the relay at `address` (an IP socket address, no name lookup): true when it says it sent at least one packet.
bool relay_request(std::string_view address, const vd_wake::Mac& mac, std::chrono::nanoseconds limit);

}  // namespace VornDesktop::computers
