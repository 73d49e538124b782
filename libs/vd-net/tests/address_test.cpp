#include "vd_net/address.hpp"

#include <gtest/gtest.h>

namespace vd_net {
namespace {

TEST(SocketAddress, ParsesOnlyNumericAddressesWithPorts) {
    struct Case {
        const char* text;
        const char* shown;  // nullptr: refused
    };
    const Case cases[] = {
        {"127.0.0.1:7400", "127.0.0.1:7400"},
        {"[::1]:443", "[::1]:443"},
        {"[2001:db8::1]:0", "[2001:db8::1]:0"},
        {"::1:443", nullptr},          // a bare IPv6 address cannot carry a port
        {"127.0.0.1", nullptr},
        {"127.0.0.1:", nullptr},
        {"127.0.0.1:65536", nullptr},
        {"127.0.0.1:80x", nullptr},
        {"[127.0.0.1]:80", nullptr},   // brackets are for IPv6 only
        {"localhost:80", nullptr},
        {"[::1:80", nullptr},
    };
    for (const auto& c : cases) {
        auto a = SocketAddress::parse(c.text);
        if (c.shown == nullptr) {
            EXPECT_FALSE(a) << c.text;
        } else {
            ASSERT_TRUE(a) << c.text;
            EXPECT_EQ(a->to_string(), c.shown);
        }
    }
}

TEST(SocketAddress, SplitsHostAndPortAtTheLastColon) {
    auto hp = split_host_port("[fe80::1]:7400");
    ASSERT_TRUE(hp);
    EXPECT_EQ(hp->host, "fe80::1");
    EXPECT_EQ(hp->port, 7400);
    hp = split_host_port("my-mac.tailnet.ts.net:7400");
    ASSERT_TRUE(hp);
    EXPECT_EQ(hp->host, "my-mac.tailnet.ts.net");
    EXPECT_FALSE(split_host_port("no-port"));
    EXPECT_FALSE(split_host_port("host:99999"));
}

TEST(Resolve, GivesLiteralsAsTheyAreAndNamesThroughTheResolver) {
    auto v6 = resolve("[::1]:9");
    ASSERT_TRUE(v6);
    ASSERT_EQ(v6->size(), 1u);
    EXPECT_EQ(v6->front(), SocketAddress::loopback_v6(9));

    auto named = resolve("localhost:7400");
    ASSERT_TRUE(named) << named.error().text;
    ASSERT_FALSE(named->empty());
    for (const auto& a : *named) EXPECT_EQ(a.port(), 7400);

    auto bad = resolve("no-such-host.invalid:80");
    ASSERT_FALSE(bad);
    EXPECT_EQ(bad.error().kind, ErrorKind::Resolve);
    EXPECT_EQ(resolve("localhost").error().kind, ErrorKind::InvalidInput);
}

}  // namespace
}  // namespace vd_net
