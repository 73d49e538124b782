/*
 * Decides whether a host belongs to the tailnet and completes a typed address with a port.
 * tailnet_address() separates the host from the port, then asks is_tailnet_host(), which judges
 * addresses by their bytes, with is_tailnet_ip(), and names by their ending. It works on the text
 * alone: no name is resolved and nothing is contacted.
 */
#include "vd_tailscale/tailnet.hpp"

#include "vd_base/utf8.hpp"
#include "vd_net/address.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <span>

namespace vd_tailscale {
namespace {

// A /10 fixes the top two bits of the second byte, which leaves 64 to 127.
bool in_cgnat(std::uint8_t a, std::uint8_t b) { return a == 100 && b >= 64 && b <= 127; }

// An IPv4 address carried in an IPv6 one as ::ffff:a.b.c.d.
bool is_mapped_v4(std::span<const std::uint8_t> b) {
    // Reads twelve bytes, so IPv4 addresses must be sorted out before the call, as both callers
    // do.
    return std::all_of(b.begin(), b.begin() + 10, [](auto x) { return x == 0; }) && b[10] == 0xff && b[11] == 0xff;
}

std::string lower_ascii(std::string_view s) {
    std::string out{s};
    for (auto& c : out)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return out;
}

}  // namespace

bool is_tailnet_ip(const vd_net::IpAddress& ip) {
    const auto b = ip.bytes();
    if (ip.is_v4()) return in_cgnat(b[0], b[1]);
    static constexpr std::uint8_t tailscale_ula[] = {0xfd, 0x7a, 0x11, 0x5c, 0xa1, 0xe0};
    // Six bytes are the 48 bits of the prefix.
    if (std::equal(std::begin(tailscale_ula), std::end(tailscale_ula), b.begin())) return true;
    return is_mapped_v4(b) && in_cgnat(b[12], b[13]);
}

bool is_tailnet_host(std::string_view host, const MagicDns& dns) {
    while (!host.empty() && (host.front() == '[' || host.front() == ']')) host.remove_prefix(1);
    while (!host.empty() && (host.back() == '[' || host.back() == ']')) host.remove_suffix(1);
    // Text that parses as an address is settled in this branch and never reaches the name rules.
    if (auto ip = vd_net::IpAddress::parse(host)) {
        if (is_tailnet_ip(*ip)) return true;
        const auto b = ip->bytes();
        if (ip->is_v4()) return b[0] == 127;
        return ip->is_loopback() || (is_mapped_v4(b) && b[12] == 127);
    }
    const auto lower = lower_ascii(host);
    if (lower == "localhost") return true;
    // The dot is part of the match: "pc.tail1234.ts.net" passes, "myts.net" and "ts.net" itself
    // don't.
    return !lower.empty() && lower.ends_with("." + lower_ascii(dns.domain));
}

std::expected<std::string, std::string> tailnet_address(std::string_view text, std::uint16_t port,
                                                        const MagicDns& dns) {
    const auto trimmed = vd_base::utf8::trim(text);
    if (trimmed.empty()) return std::unexpected(fmt::format("Type an address, e.g. {}", dns.example_address()));

    const auto colon = trimmed.rfind(':');
    // Two colons without a leading bracket mean IPv6. The last group of "fd7a:115c:a1e0::1" must
    // not be taken for a port.
    const bool bare_ipv6 = colon != std::string_view::npos && trimmed.substr(0, colon).find(':') != std::string_view::npos &&
                           !trimmed.starts_with('[');
    const bool has_port = !bare_ipv6 && vd_net::split_host_port(trimmed).has_value();

    std::string_view host = trimmed;
    std::string address;
    if (has_port) {
        host = trimmed.substr(0, colon);
        // A port in the text wins; `port` is not used.
        address = std::string{trimmed};
    } else if (std::count(trimmed.begin(), trimmed.end(), ':') >= 2 && !trimmed.starts_with('[')) {
        // With port 7000, "fd7a:115c:a1e0::1" becomes "[fd7a:115c:a1e0::1]:7000".
        address = fmt::format("[{}]:{}", trimmed, port);
    } else {
        address = fmt::format("{}:{}", trimmed, port);
    }
    if (!is_tailnet_host(host, dns))
        return std::unexpected(fmt::format(
            "{} isn't on your tailnet. Vorn Desktop only connects over Tailscale (100.x addresses or *.{} names).", host,
            dns.domain));
    return address;
}

}  // namespace vd_tailscale
