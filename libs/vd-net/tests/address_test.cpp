/*
 * Pins down how socket and IP addresses are parsed, printed, compared, converted and resolved.
 * Most tests walk a table of input text and expected outcome, and print the text when a row fails.
 * Accepted text is turned back into text and compared with the input, so those rows must be
 * written in the exact form the printer gives. The remaining tests cover ordering, the conversion
 * to and from the socket structure, host and port splitting, and lookups through the system
 * resolver.
 */
#include "vd_net/address.hpp"

#include <gtest/gtest.h>

namespace vd_net {
namespace {

TEST(SocketAddress, ParsesOnlyNumericAddressesWithPorts) {
    struct Case {
        const char* text;
        const char* shown;  // nullptr: refused
    };
    // Port 0 is accepted and 65536 is refused, being one more than 16 bits can hold. Trailing text
    // after the digits, as in "80x", refuses the whole input rather than giving port 80.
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
            // This has to stop the test, because the next line dereferences the result.
            ASSERT_TRUE(a) << c.text;
            EXPECT_EQ(a->to_string(), c.shown);
        }
    }
}

TEST(SocketAddress, ParsesAndPrintsBothFamilies) {
    struct Case {
        const char* text;
        bool ok;
    } cases[] = {
        {"192.0.2.1:3478", true}, {"[2001:db8::1]:5349", true}, {"[::1]:0", true},
        {"192.0.2.1", false},     {"2001:db8::1:80", false},    {"[192.0.2.1]:80", false},
        {"192.0.2.1:65536", false}, {"192.0.2.1:", false},      {"host:80", false},
    };
    for (const auto& c : cases) {
        auto a = SocketAddress::parse(c.text);
        EXPECT_EQ(a.has_value(), c.ok) << c.text;
        if (a) {
            // This goes through the fmt formatter, where the test above calls to_string(); both
            // must give back the text that was parsed.
            EXPECT_EQ(fmt::format("{}", *a), c.text);
        }
    }
}

TEST(SocketAddress, SurvivesTheSocketForm) {
    for (auto text : {"192.0.2.1:3478", "[2001:db8::7]:9"}) {
        auto a = *SocketAddress::parse(text);
        sockaddr_storage ss;
        // The length returned depends on the family, while sockaddr_storage has room for either
        // one. Reading back must use that length and not sizeof ss.
        auto len = a.to_sockaddr(ss);
        EXPECT_EQ(SocketAddress::from_sockaddr(reinterpret_cast<sockaddr*>(&ss), len), a) << text;
        // A record shorter than its family claims is refused.
        EXPECT_FALSE(SocketAddress::from_sockaddr(reinterpret_cast<sockaddr*>(&ss), len - 1)) << text;
    }
}

TEST(IpAddress, TellsLoopbackAndUnspecifiedAddresses) {
    struct Case {
        const char* text;
        bool loopback;
        bool unspecified;
    } cases[] = {
        {"127.0.0.1", true, false}, {"127.255.0.9", true, false}, {"::1", true, false},
        {"0.0.0.0", false, true},   {"::", false, true},          {"192.0.2.1", false, false},
        {"::ffff:127.0.0.1", false, false},  // a mapped address is IPv6, not the IPv4 loopback
    };
    for (const auto& c : cases) {
        auto ip = IpAddress::parse(c.text);
        ASSERT_TRUE(ip) << c.text;
        EXPECT_EQ(ip->is_loopback(), c.loopback) << c.text;
        EXPECT_EQ(ip->is_unspecified(), c.unspecified) << c.text;
        EXPECT_EQ(ip->to_string(), c.text);
    }
    // Brackets belong to the form with a port, so a plain address refuses them, as it does a zone
    // suffix. "1.2.3" is refused too, although inet_aton would read it as 1.2.0.3.
    for (auto bad : {"", "[::1]", "fe80::1%eth0", "1.2.3", "localhost"}) EXPECT_FALSE(IpAddress::parse(bad)) << bad;
}

TEST(IpAddress, OrdersByFamilyThenBytes) {
    // Map keys: every IPv4 address before every IPv6 one, then numerically.
    const auto a = IpAddress::v4(10, 0, 0, 1);
    const auto b = IpAddress::v4(10, 0, 0, 2);
    const auto c = *IpAddress::parse("::");
    EXPECT_LT(a, b);
    EXPECT_LT(b, c);
    // A default address is the IPv4 one with four zero bytes, not an empty state.
    EXPECT_EQ(IpAddress{}, IpAddress::v4(0, 0, 0, 0));
    EXPECT_NE(IpAddress{}, c);  // 0.0.0.0 and :: are different addresses
    EXPECT_LT((SocketAddress{a, 9}), (SocketAddress{b, 1}));
    EXPECT_LT((SocketAddress{a, 1}), (SocketAddress{a, 9}));
}

TEST(SocketAddress, SplitsHostAndPortAtTheLastColon) {
    // The host itself contains colons, so only the last one separates the port, and the brackets
    // are dropped from the host.
    auto hp = split_host_port("[fe80::1]:7400");
    ASSERT_TRUE(hp);
    EXPECT_EQ(hp->host, "fe80::1");
    EXPECT_EQ(hp->port, 7400);
    hp = split_host_port("my-mac.tailnet.ts.net:7400");
    ASSERT_TRUE(hp);
    EXPECT_EQ(hp->host, "my-mac.tailnet.ts.net");
    EXPECT_FALSE(split_host_port("no-port"));
    EXPECT_FALSE(split_host_port("host:99999"));
    // value_or keeps a refused split from being dereferenced.
    EXPECT_EQ(split_host_port("relay.example:+80").value_or(HostPort{}).port, 80) << "a sign, as the resolver takes";
    EXPECT_FALSE(split_host_port("host:+"));
    EXPECT_FALSE(split_host_port("host:-80"));
}

TEST(Resolve, GivesLiteralsAsTheyAreAndNamesThroughTheResolver) {
    auto v6 = resolve("[::1]:9");
    ASSERT_TRUE(v6);
    ASSERT_EQ(v6->size(), 1u);
    EXPECT_EQ(v6->front(), SocketAddress::loopback_v6(9));

    auto named = resolve("localhost:7400");
    ASSERT_TRUE(named) << named.error().text;
    ASSERT_FALSE(named->empty());
    // localhost may give an IPv4 address, an IPv6 one or both, depending on the machine, so only
    // the port is checked.
    for (const auto& a : *named) EXPECT_EQ(a.port(), 7400);

    // The .invalid domain is reserved and has no hosts, so the lookup must fail. The last check
    // differs: the port is absent, which counts as bad input although the name itself is fine.
    auto bad = resolve("no-such-host.invalid:80");
    ASSERT_FALSE(bad);
    EXPECT_EQ(bad.error().kind, ErrorKind::Resolve);
    EXPECT_EQ(resolve("localhost").error().kind, ErrorKind::InvalidInput);
}

}  // namespace
}  // namespace vd_net
