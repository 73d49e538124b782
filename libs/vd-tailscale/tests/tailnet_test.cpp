// Which hosts are on the tailnet, and addresses made whole with their port.

#include "vd_tailscale/tailnet.hpp"

#include <gtest/gtest.h>

namespace vd_tailscale {
namespace {

TEST(Tailnet, IpRanges) {
    struct Case {
        const char* ip;
        bool on;
    };
    const Case cases[] = {
        {"100.64.0.0", true},         {"100.127.255.255", true},      {"100.63.255.255", false},
        {"100.128.0.1", false},       {"192.168.1.10", false},        {"fd7a:115c:a1e0::1", true},
        {"fd7a:115c:a1e1::1", false}, {"::ffff:100.64.1.2", true},    {"::ffff:100.128.1.2", false},
        {"::100.64.1.2", false},      {"127.0.0.1", false},
    };
    for (const auto& c : cases) EXPECT_EQ(is_tailnet_ip(*vd_net::IpAddress::parse(c.ip)), c.on) << c.ip;
}

TEST(Tailnet, Hosts) {
    const MagicDns dns{"tail.example"};
    struct Case {
        const char* host;
        bool on;
    };
    const Case cases[] = {
        {"100.64.1.2", true},   {"[fd7a:115c:a1e0::1]", true}, {"[[::1]]", true},
        {"127.0.0.1", true},    {"127.9.8.7", true},           {"::ffff:127.0.0.1", true},
        {"LocalHost", true},    {"desk.TAIL.example", true},   {"tail.example", false},
        {"desk.tail.example.", false}, {"desk.othertail.example", false}, {"", false},
        {"192.168.1.10", false}, {"::2", false},               {"localhost.", false},
    };
    for (const auto& c : cases) EXPECT_EQ(is_tailnet_host(c.host, dns), c.on) << c.host;
    EXPECT_TRUE(is_tailnet_host("desk.tail1234.ts.net"));
}

TEST(Tailnet, AddressesGetTheirPort) {
    const std::string off = " isn't on your tailnet. Vorn Desktop only connects over Tailscale (100.x addresses or *.ts.net names).";
    struct Case {
        const char* text;
        std::uint16_t port;
        std::expected<std::string, std::string> want;
    };
    const Case cases[] = {
        {"  100.64.1.2 ", 7400, "100.64.1.2:7400"},
        {"100.64.1.2", 5900, "100.64.1.2:5900"},
        {"100.64.1.2:5900", 7400, "100.64.1.2:5900"},
        {"100.64.1.2:+7400", 7400, "100.64.1.2:+7400"},
        {"100.64.1.2:0", 7400, "100.64.1.2:0"},
        {"100.64.1.2:99999", 7400, std::unexpected("100.64.1.2:99999" + off)},
        {"100.64.1.2:", 7400, std::unexpected("100.64.1.2:" + off)},
        {"100.64.1.2:-1", 7400, std::unexpected("100.64.1.2:-1" + off)},
        {"fd7a:115c:a1e0::1", 7400, "[fd7a:115c:a1e0::1]:7400"},
        {"fd7a:115c:a1e0::1:7400", 7400, "[fd7a:115c:a1e0::1:7400]:7400"},
        {"[fd7a:115c:a1e0::1]", 7400, "[fd7a:115c:a1e0::1]:7400"},
        {"[fd7a:115c:a1e0::1]:5900", 7400, "[fd7a:115c:a1e0::1]:5900"},
        {"desk.tail1234.ts.net", 7400, "desk.tail1234.ts.net:7400"},
        {"LocalHost", 7400, "LocalHost:7400"},
        {"192.168.1.10", 7400, std::unexpected("192.168.1.10" + off)},
        {"vdcloud:abc", 7400, std::unexpected("vdcloud:abc" + off)},
        {" \t", 7400, std::unexpected("Type an address, e.g. 100.101.102.103")},
    };
    for (const auto& c : cases) EXPECT_EQ(tailnet_address(c.text, c.port), c.want) << c.text;
}

}  // namespace
}  // namespace vd_tailscale
