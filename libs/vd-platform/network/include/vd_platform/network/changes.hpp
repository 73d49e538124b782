#pragma once
// Which rtnetlink notices are a change of the network a session can use.
// The kernel also sends a notice when an address's lifetime is refreshed
// (IPv6 router advertisements do it every few minutes) and when a link's
// statistics or other attributes move; counted as changes, those would cut a
// window's pending back-off short. What counts: a usable address coming or
// going, and a link going up or down. No I/O: the watch feeds it what it reads.

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <span>
#include <tuple>
#include <variant>
#include <vector>

namespace vd_platform::network {

struct LinkNotice {
    int index = 0;
    bool up = false;  // administratively up with a carrier (IFF_UP and IFF_RUNNING)
    bool removed = false;
};

struct AddressNotice {
    int index = 0;
    std::uint8_t family = 0;
    std::uint8_t prefix = 0;
    std::vector<std::uint8_t> address;
    // A session can use it: global or site scope, past duplicate detection,
    // not failed or deprecated.
    bool usable = false;
    bool removed = false;
};

using Notice = std::variant<LinkNotice, AddressNotice>;

// The notices in one read of a netlink socket (a whole buffer of messages).
std::vector<Notice> parse_notices(std::span<const std::uint8_t> bytes);

class ChangeFilter {
public:
    // Takes one notice; true when it changes the usable network.
    bool take(const Notice& notice);

private:
    using AddressKey = std::tuple<int, std::uint8_t, std::uint8_t, std::vector<std::uint8_t>>;
    std::map<int, bool> links_;
    std::set<AddressKey> usable_;
};

}  // namespace vd_platform::network
