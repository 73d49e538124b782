#pragma once
// Which hosts are on the tailnet, and an address made whole with its port.
// The launcher connects only over Tailscale: 100.64.0.0/10 and
// fd7a:115c:a1e0::/48 addresses, names under the MagicDNS domain, and this
// computer itself.

#include "vd_net/socket_address.hpp"

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

namespace vd_tailscale {

// The domain under which Tailscale names every computer, and what the hints show.
struct MagicDns {
    std::string domain = "ts.net";

    std::string example_address() const { return "100.101.102.103"; }
    std::string example_name() const { return "my-computer.tail1234." + domain; }
};

// The text with a port (`port` when it has none; a bare IPv6 address gets
// its brackets), or the sentence that it isn't on the tailnet.
std::expected<std::string, std::string> tailnet_address(std::string_view text, std::uint16_t port,
                                                        const MagicDns& dns = {});

bool is_tailnet_host(std::string_view host, const MagicDns& dns = {});
bool is_tailnet_ip(const vd_net::IpAddress& ip);

}  // namespace vd_tailscale
