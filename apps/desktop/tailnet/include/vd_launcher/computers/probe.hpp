#pragma once
// Small rules the list and waking share.

#include "vd_tailscale/status.hpp"

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace VornDesktop::computers {

// The IP and port joined by a colon, an IPv6 address in brackets.
std::string host_address(std::string_view ip, std::uint16_t port);

// This computer's login: of the first node that is this computer, else empty.
std::string self_login(const std::vector<vd_tailscale::TailscaleNode>& nodes);

// This computer's node, and the nodes of its user (none when its login is
// empty); computers shared in by other users are left out. Order kept.
std::vector<vd_tailscale::TailscaleNode> same_user(const std::vector<vd_tailscale::TailscaleNode>& nodes);

}  // namespace VornDesktop::computers
