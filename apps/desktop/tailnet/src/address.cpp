/*
 * Turns typed text into the one spelling under which an address is saved and connected to, or into
 * a sentence for the page. `connect_target` trims the text, lets a cloud address through and hands
 * everything else to `normalize_address`. That checks the tailnet first, then the port, then the
 * host as an IP or a DNS name.
 */
#include "vd_launcher/computers/address.hpp"

#include "vd_base/utf8.hpp"
#include "vd_net/address.hpp"
#include "vd_net/socket_address.hpp"
#include "vd_signal/relay.hpp"

#include <fmt/format.h>

#include <algorithm>

namespace VornDesktop::computers {
namespace {

// One or more labels of 1 to 63 ASCII letters, digits and "-", not beginning or ending with "-".
bool is_dns_name(std::string_view name) {
    if (name.empty()) return false;
    // Each round takes one label. A trailing dot leaves an empty last label, so "a.b." is refused.
    for (std::size_t at = 0;;) {
        const auto dot = name.find('.', at);
        const auto label = name.substr(at, dot == std::string_view::npos ? std::string_view::npos : dot - at);
        if (label.empty() || label.size() > 63 || label.front() == '-' || label.back() == '-') return false;
        const bool ok = std::all_of(label.begin(), label.end(), [](char c) {
            return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-';
        });
        if (!ok) return false;
        if (dot == std::string_view::npos) return true;
        at = dot + 1;
    }
}

}  // namespace

std::expected<std::string, std::string> normalize_address(std::string_view text, std::optional<std::uint16_t> port_field,
                                                          const vd_tailscale::MagicDns& dns) {
    auto address = vd_tailscale::tailnet_address(text, port_field.value_or(host_port), dns);
    if (!address) return address;
    const auto colon = address->rfind(':');
    const auto split = vd_net::split_host_port(*address);
    if (!split || split->port == 0) return std::unexpected("Enter a port from 1 to 65535.");
    const auto port = split->port;
    // With 7400 in the field, an address that came back with port 7500 is refused rather than one
    // of the two being picked.
    if (port_field && *port_field != port)
        return std::unexpected("The port in the address differs from the Port field. Use just one port.");
    if (auto socket = vd_net::SocketAddress::parse(*address)) return socket->to_string();
    const auto host = std::string_view{*address}.substr(0, colon);
    if (!is_dns_name(host))
        return std::unexpected(fmt::format("Enter a Tailscale IP or full MagicDNS name, such as {}.", dns.example_name()));
    return fmt::format("{}:{}", host, port);
}

std::expected<std::string, std::string> connect_target(std::string_view text, const Options& options) {
    const auto trimmed = vd_base::utf8::trim(text);
    // `available()` may open the cloud client, so it is asked last and only for a cloud address.
    if (vd_signal::is_cloud_address(trimmed) && options.cloud && options.cloud->available()) return std::string{trimmed};
    return normalize_address(trimmed, std::nullopt, options.dns);
}

}  // namespace VornDesktop::computers
