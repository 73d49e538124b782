#pragma once
// The relay servers a session may use, and the targets taken from their URLs
// in the order they are tried.

#include "vd_signal/ice.hpp"

#include <fmt/format.h>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vd_session::net {

// One relay service handed out by the cloud for one session; the signalling
// connection carries the session's list.
using IceServer = vd_signal::IceServer;

enum class RelayTransport { Udp, Tcp, Tls };

struct RelayTarget {
    RelayTransport transport = RelayTransport::Udp;
    std::string target;  // host, ":" and port
    const IceServer* server = nullptr;
};

// The usable URL of each server in list order; a URL gives at most one target.
std::vector<RelayTarget> relay_targets(const std::vector<IceServer>& servers);
// The target for one URL, or nothing when it is not a usable TURN URL.
std::optional<RelayTarget> relay_target(std::string_view url);

}  // namespace vd_session::net

template <>
struct fmt::formatter<vd_session::net::RelayTransport> : fmt::formatter<std::string_view> {
    auto format(vd_session::net::RelayTransport t, fmt::format_context& ctx) const {
        using T = vd_session::net::RelayTransport;
        return fmt::formatter<std::string_view>::format(t == T::Udp ? "Udp" : t == T::Tcp ? "Tcp" : "Tls", ctx);
    }
};
