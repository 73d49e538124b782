#pragma once
// How a sleeping computer can be woken: the hardware addresses it reported
// and the awake computers on one of its networks that offered to send the
// wake packets for it. This launcher sends no wake packets itself, so every
// plan names relays or says why there are none. No state, no threads.

#include "vd_net/socket_address.hpp"
#include "vd_proto/host.hpp"

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace vd_wake {

// A hardware address, 6 bytes in wire order.
struct Mac {
    std::array<std::uint8_t, 6> bytes{};

    // Six hexadecimal pairs, joined by ":" or "-" (mixed too) or by nothing.
    static std::optional<Mac> parse(std::string_view text);
    // "0a:1b:2c:3d:4e:5f".
    std::string fmt() const;

    auto operator<=>(const Mac&) const = default;
};

// One usable network of a computer.
struct Network {
    vd_net::IpAddress ip;  // IPv4
    Mac mac;
    std::uint8_t prefix = 0;  // 1 to 31

    // Nothing when the address, the card or the prefix is unusable.
    static std::optional<Network> from_lan(const vd_proto::WakeLan& lan);
    // Equal prefixes and the same first `prefix` bits.
    bool same_network(const Network& other) const;

    bool operator==(const Network&) const = default;
};

// An awake computer that offers to relay wake requests.
struct Relay {
    std::string name;
    std::string address;  // host and port of its wake request
    std::vector<Network> networks;
};

struct WakePlan {
    struct Target {
        std::string name;
        std::string address;
        bool operator==(const Target&) const = default;
    };
    struct Relays {
        std::vector<Mac> macs;        // ascending, no duplicates
        std::vector<Target> relays;   // in the order given
        bool operator==(const Relays&) const = default;
    };
    // Lower case without a final full stop, for the caller's sentence.
    struct Impossible {
        std::string reason;
        bool operator==(const Impossible&) const = default;
    };
    std::variant<Relays, Impossible> kind;

    bool operator==(const WakePlan&) const = default;
};

WakePlan plan(const vd_proto::WakeInfo& sleeping, const std::vector<Relay>& candidates);

}  // namespace vd_wake
