#pragma once
// Where the tailnet half of the launcher looks and how long it waits: the
// tool's install paths, the hosts' port and probe limit, the MagicDNS
// domain, the known-hosts file, the wall clock and the cloud account. The
// defaults are the program's; tests point them at fakes.

#include "vd_launcher/computers/cloud.hpp"
#include "vd_launcher/computers/known_hosts.hpp"
#include "vd_tailscale/cli.hpp"
#include "vd_tailscale/tailnet.hpp"

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <vector>

namespace VornDesktop::computers {

// The port on which a host answers signalling, the probe and wake requests.
inline constexpr std::uint16_t host_port = 7400;
inline constexpr std::chrono::nanoseconds probe_limit = std::chrono::seconds{1} + std::chrono::nanoseconds{500'000'000};

// Whole seconds since 1970 by the system clock, 0 before that.
std::int64_t unix_now();

struct Options {
    std::vector<std::filesystem::path> tool_paths{vd_tailscale::install_paths().begin(),
                                                  vd_tailscale::install_paths().end()};
    std::chrono::nanoseconds tool_limit = vd_tailscale::status_limit;
    std::uint16_t port = host_port;
    std::chrono::nanoseconds probe_limit = computers::probe_limit;
    vd_tailscale::MagicDns dns;
    std::filesystem::path known_hosts = known_hosts_path();
    std::function<std::int64_t()> now = unix_now;
    // Empty until the cloud account is part of the program: the cloud counts as off.
    std::shared_ptr<CloudAccount> cloud;
};

}  // namespace VornDesktop::computers
