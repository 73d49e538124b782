// The planner: hardware addresses, networks and relays, as tables.

#include "vd_wake/plan.hpp"

#include <gtest/gtest.h>

namespace vd_wake {
namespace {

// The table compares the whole plan, message included, so a reworded reason in the planner has to
// be changed here too.
const std::string no_mac = "it never said its hardware address (it needs a host from M8 or later, awake once)";
const std::string no_relay = "no awake machine running Vorn Desktop is on its network";

// The interface name is the same for every lan, so no case here turns on it.
vd_proto::WakeLan lan(std::string mac, std::string ip, std::uint8_t prefix) { return {"en0", mac, ip, prefix}; }

// The address is made from the name: "mini" gives "mini:7400", which is what the expected plans
// spell out. A lan that from_lan refuses is dropped without a failure, so a mistyped one leaves
// the relay with fewer networks.
Relay relay(std::string name, std::vector<vd_proto::WakeLan> lans) {
    Relay r{name, name + ":7400", {}};
    for (const auto& l : lans)
        if (auto n = Network::from_lan(l)) r.networks.push_back(*n);
    return r;
}

TEST(WakeMac, ParsesSixPairsWithOrWithoutSeparators) {
    struct Case {
        const char* text;
        std::optional<std::string> want;
    };
    // Separators may be mixed or left out, but a single digit is not padded to a pair. The doubled
    // colon passes with twelve digits and five separators; the trailing colon is a sixth separator
    // and is refused.
    const Case cases[] = {
        {"0a:1b:2c:3d:4e:5f", "0a:1b:2c:3d:4e:5f"}, {"0A-1B-2C-3D-4E-5F", "0a:1b:2c:3d:4e:5f"},
        {"0a:1b-2c:3d-4e:5f", "0a:1b:2c:3d:4e:5f"}, {"0a1b2c3d4e5f", "0a:1b:2c:3d:4e:5f"},
        {"a:b:c:d:e:f", std::nullopt},              {"0a:1b:2c:3d:4e", std::nullopt},
        {"0a:1b:2c:3d:4e:5g", std::nullopt},        {"0a::1b2c:3d:4e:5f", "0a:1b:2c:3d:4e:5f"},
        {"0a.1b.2c.3d.4e.5f", std::nullopt},        {"0a:1b:2c:3d:4e:5f:", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& c : cases) {
        auto mac = Mac::parse(c.text);
        EXPECT_EQ(mac ? std::optional{mac->fmt()} : std::nullopt, c.want) << c.text;
    }
}

TEST(WakeNetwork, ConvertsOnlyUsableLans) {
    EXPECT_TRUE(Network::from_lan(lan("aa:bb:cc:dd:ee:01", "192.168.1.20", 24)));
    // 31 is the longest prefix taken. A /32 holds one address, so no relay could share it.
    EXPECT_TRUE(Network::from_lan(lan("aa:bb:cc:dd:ee:01", "192.168.1.20", 31)));
    EXPECT_FALSE(Network::from_lan(lan("aa:bb:cc:dd:ee:01", "192.168.1.20", 32)));
    EXPECT_FALSE(Network::from_lan(lan("aa:bb:cc:dd:ee:01", "192.168.1.20", 0)));
    EXPECT_FALSE(Network::from_lan(lan("aa:bb:cc:dd:ee:01", "fe80::1", 24)));
    EXPECT_FALSE(Network::from_lan(lan("aa:bb:cc:dd:ee:01", "192.168.1", 24)));
    EXPECT_FALSE(Network::from_lan(lan("not a mac", "192.168.1.20", 24)));
}

TEST(WakePlan, ChoosesAddressesAndRelays) {
    const auto home = lan("aa:bb:cc:dd:ee:02", "192.168.1.20", 24);
    struct Case {
        const char* what;
        std::vector<vd_proto::WakeLan> sleeping;
        std::vector<Relay> relays;
        WakePlan want;
    };
    const std::vector<Relay> one_home = {relay("mini", {lan("11:22:33:44:55:66", "192.168.1.7", 24)})};
    const Case cases[] = {
        {"a /32 lan is unusable", {lan("aa:bb:cc:dd:ee:02", "192.168.1.20", 32)}, one_home, {WakePlan::Impossible{no_mac}}},
        {"all zeros", {lan("00:00:00:00:00:00", "192.168.1.20", 24)}, one_home, {WakePlan::Impossible{no_mac}}},
        {"broadcast", {lan("ff:ff:ff:ff:ff:ff", "192.168.1.20", 24)}, one_home, {WakePlan::Impossible{no_mac}}},
        {"group address", {lan("01:00:5e:00:00:01", "192.168.1.20", 24)}, one_home, {WakePlan::Impossible{no_mac}}},
        {"no lans", {}, one_home, {WakePlan::Impossible{no_mac}}},
        {"same card on two networks, sorted by bytes",
         {lan("AA:BB:CC:DD:EE:02", "192.168.1.20", 24), lan("0a:00:00:00:00:01", "10.0.0.5", 8), home},
         one_home,
         {WakePlan::Relays{{*Mac::parse("0a:00:00:00:00:01"), *Mac::parse("aa:bb:cc:dd:ee:02")}, {{"mini", "mini:7400"}}}}},
        {"relay on a /23: prefixes differ", {home},
         {relay("mini", {lan("11:22:33:44:55:66", "192.168.1.7", 23)})}, {WakePlan::Impossible{no_relay}}},
        {"relay on another /24", {home}, {relay("mini", {lan("11:22:33:44:55:66", "192.168.2.7", 24)})},
         {WakePlan::Impossible{no_relay}}},
        {"no relays", {home}, {}, {WakePlan::Impossible{no_relay}}},
        {"relays keep their order; one without a shared network is left out", {home},
         {relay("b", {lan("11:22:33:44:55:66", "192.168.1.8", 24)}), relay("far", {lan("11:22:33:44:55:67", "10.1.1.1", 24)}),
          relay("a", {lan("11:22:33:44:55:68", "10.9.9.9", 8), lan("11:22:33:44:55:68", "192.168.1.9", 24)})},
         {WakePlan::Relays{{*Mac::parse("aa:bb:cc:dd:ee:02")}, {{"b", "b:7400"}, {"a", "a:7400"}}}}},
    };
    for (const auto& c : cases) {
        vd_proto::WakeInfo info;
        info.lans = c.sleeping;
        EXPECT_EQ(plan(info, c.relays), c.want) << c.what;
    }
}

}  // namespace
}  // namespace vd_wake
