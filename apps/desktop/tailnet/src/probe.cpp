/*
 * Joins an IP and a port into one address, and narrows a node list to the machine's own user.
 */
#include "vd_launcher/computers/probe.hpp"

#include <fmt/format.h>

#include <algorithm>

namespace VornDesktop::computers {

std::string host_address(std::string_view ip, std::uint16_t port) {
    // A colon means IPv6, which needs brackets to keep the port apart: ::1 with 7400 gives
    // [::1]:7400.
    if (ip.find(':') != std::string_view::npos) return fmt::format("[{}]:{}", ip, port);
    return fmt::format("{}:{}", ip, port);
}

std::string self_login(const std::vector<vd_tailscale::TailscaleNode>& nodes) {
    auto self = std::find_if(nodes.begin(), nodes.end(), [](const auto& n) { return n.is_self; });
    return self != nodes.end() ? self->login_name : std::string{};
}

std::vector<vd_tailscale::TailscaleNode> same_user(const std::vector<vd_tailscale::TailscaleNode>& nodes) {
    const auto login = self_login(nodes);
    std::vector<vd_tailscale::TailscaleNode> kept;
    // Without a self login only self is kept, so nodes with empty logins never match each other.
    for (const auto& n : nodes)
        if (n.is_self || (!login.empty() && n.login_name == login)) kept.push_back(n);
    return kept;
}

}  // namespace VornDesktop::computers
