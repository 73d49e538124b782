/*
 * Checks that socket addresses survive the trip through text and through `sockaddr` for IPv4 and
 * IPv6.
 */
#include "vd_turn/address.hpp"

#include <gtest/gtest.h>

namespace vd_turn {
namespace {

TEST(Address, ParsesAndPrintsBothFamilies) {
    // Port 0 is accepted and 65536 is not. IPv6 needs its brackets, IPv4 must not have them, and
    // host names are refused.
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
        // What parses must print back exactly as it was written.
        if (a) {
            EXPECT_EQ(fmt::format("{}", *a), c.text);
        }
    }
}

TEST(Address, SurvivesTheSocketForm) {
    for (auto text : {"192.0.2.1:3478", "[2001:db8::7]:9"}) {
        auto a = *SocketAddress::parse(text);
        sockaddr_storage ss;
        auto len = a.to_sockaddr(ss);
        EXPECT_EQ(SocketAddress::from_sockaddr(reinterpret_cast<sockaddr*>(&ss), len), a) << text;
    }
}

}  // namespace
}  // namespace vd_turn
