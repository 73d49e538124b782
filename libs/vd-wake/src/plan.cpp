/*
 * Turns what a sleeping computer reported about its networks into a list of relays that can wake
 * it, or a reason why it can't be woken. plan() first reduces the reports to valid networks and
 * silently leaves out entries that don't parse. From these it takes the addresses to wake, then
 * keeps the candidates that share a network with the sleeper. Finding no address ends the plan
 * before the candidates are looked at.
 */
#include "vd_wake/plan.hpp"

#include <fmt/format.h>

#include <algorithm>

namespace vd_wake {
namespace {

int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Neither the all-zero nor a group address (the broadcast address is one)
// names a card that a magic packet can wake.
bool wakeable(const Mac& mac) {
    const bool zero = std::all_of(mac.bytes.begin(), mac.bytes.end(), [](auto b) { return b == 0; });
    // The lowest bit of the first byte marks a group address: ff and 01 have it, 0a doesn't.
    return !zero && (mac.bytes[0] & 0x01) == 0;
}

}  // namespace

std::optional<Mac> Mac::parse(std::string_view text) {
    // 12 characters are bare digits; 17 are 12 digits and 5 separators.
    if (text.size() != 12 && text.size() != 17) return std::nullopt;
    std::string digits;
    for (char c : text)
        if (c != ':' && c != '-') digits += c;
    if (digits.size() != 12) return std::nullopt;
    Mac mac;
    for (std::size_t i = 0; i < 6; ++i) {
        const int hi = hex_value(digits[2 * i]), lo = hex_value(digits[2 * i + 1]);
        if (hi < 0 || lo < 0) return std::nullopt;
        mac.bytes[i] = static_cast<std::uint8_t>(hi * 16 + lo);
    }
    return mac;
}

std::string Mac::fmt() const {
    return fmt::format("{:02x}:{:02x}:{:02x}:{:02x}:{:02x}:{:02x}", bytes[0], bytes[1], bytes[2], bytes[3], bytes[4],
                       bytes[5]);
}

std::optional<Network> Network::from_lan(const vd_proto::WakeLan& lan) {
    auto mac = Mac::parse(lan.mac);
    auto ip = vd_net::IpAddress::parse(lan.ip);
    if (!mac || !ip || !ip->is_v4() || lan.prefix == 0 || lan.prefix > 31) return std::nullopt;
    return Network{*ip, *mac, lan.prefix};
}

bool Network::same_network(const Network& other) const {
    if (prefix != other.prefix) return false;
    const auto a = ip.bytes(), b = other.ip.bytes();
    const std::uint32_t x = (std::uint32_t{a[0]} << 24) | (a[1] << 16) | (a[2] << 8) | a[3];
    const std::uint32_t y = (std::uint32_t{b[0]} << 24) | (b[1] << 16) | (b[2] << 8) | b[3];
    // A prefix of 24 gives 0xffffff00. from_lan lets through only 1 to 31, which keeps the shift
    // below 32; shifting a 32-bit value by 32 is undefined.
    const std::uint32_t mask = ~std::uint32_t{0} << (32 - prefix);
    return (x & mask) == (y & mask);
}

WakePlan plan(const vd_proto::WakeInfo& sleeping, const std::vector<Relay>& candidates) {
    std::vector<Network> networks;
    for (const auto& lan : sleeping.lans)
        if (auto n = Network::from_lan(lan)) networks.push_back(*n);

    // A card that can't be woken is left out here, but its network stays in the list and still
    // counts when relays are matched.
    std::vector<Mac> macs;
    for (const auto& n : networks)
        if (wakeable(n.mac)) macs.push_back(n.mac);
    // unique drops only neighbouring duplicates, so the sort has to come first.
    std::sort(macs.begin(), macs.end());
    macs.erase(std::unique(macs.begin(), macs.end()), macs.end());
    if (macs.empty())
        return {WakePlan::Impossible{"it never said its hardware address (it needs a host from M8 or later, awake once)"}};

    WakePlan::Relays chosen{std::move(macs), {}};
    for (const auto& relay : candidates) {
        const bool shares = std::any_of(relay.networks.begin(), relay.networks.end(), [&](const Network& r) {
            return std::any_of(networks.begin(), networks.end(), [&](const Network& n) { return n.same_network(r); });
        });
        if (shares) chosen.relays.push_back({relay.name, relay.address});
    }
    if (chosen.relays.empty()) return {WakePlan::Impossible{"no awake machine running Vorn Desktop is on its network"}};
    return {std::move(chosen)};
}

}  // namespace vd_wake
