// Reading "status --json": the nodes, their users, and the tool's times.

#include "vd_tailscale/status.hpp"

#include "vd_base/json_reader.hpp"

#include <gtest/gtest.h>

namespace vd_tailscale {
namespace {

// A text that doesn't parse marks the test as failed and yields a default value, so the test
// carries on instead of reading an absent result.
vd_base::json::Value doc(std::string_view text) {
    auto v = vd_base::json::parse(text);
    EXPECT_TRUE(v) << v.error().text();
    return v ? *v : vd_base::json::Value{};
}

// The peers stand out of key order in the text, and b, d and e have no usable address and must
// vanish. The others each bend a rule: this computer says it's offline but is listed online, c has
// an empty name and a number as its OS, a has "yes" for Online and a year 1 LastSeen, and f has a
// boolean user id.
TEST(TailscaleStatus, ReadsSelfFirstThenPeersInKeyOrder) {
    const auto status = doc(R"({
      "Self": {"TailscaleIPs": ["100.64.0.1", "fd7a:115c:a1e0::1"], "HostName": "desk", "OS": "linux",
               "UserID": 42, "Online": false},
      "Peer": {
        "nodekey:c": {"TailscaleIPs": ["100.64.0.3"], "HostName": "", "OS": 7, "UserID": "42", "Online": true,
                      "LastSeen": "2026-12-01T10:00:00.123456789Z"},
        "nodekey:a": {"TailscaleIPs": ["100.64.0.2"], "HostName": "Studio", "OS": "macOS", "UserID": 43,
                      "Online": "yes", "LastSeen": "0001-01-01T00:00:00Z"},
        "nodekey:b": {"TailscaleIPs": [], "HostName": "no address"},
        "nodekey:d": {"TailscaleIPs": [7], "HostName": "a number for an address"},
        "nodekey:e": {"HostName": "no list"},
        "nodekey:f": {"TailscaleIPs": ["100.64.0.6"], "UserID": true}
      },
      "User": {"42": {"LoginName": "ada@example.com"}, "43": {"LoginName": 5}}
    })");
    // Fields follow the order of the struct: last_seen, host_name, ip, os, login_name, online,
    // is_self. 1796119200 is 2026-12-01T10:00:00Z with the fraction dropped.
    const std::vector<TailscaleNode> want = {
        {std::nullopt, "desk", "100.64.0.1", "linux", "ada@example.com", true, true},
        {std::nullopt, "Studio", "100.64.0.2", "macOS", "", false, false},
        {1796119200, "100.64.0.3", "100.64.0.3", "", "ada@example.com", true, false},
        {std::nullopt, "100.64.0.6", "100.64.0.6", "", "", false, false},
    };
    EXPECT_EQ(parse_nodes(status), want);
}

// Wrong types at each level: the whole document, "Self" and "Peer", a single peer, and the address
// list, where a plain string is not accepted in place of an array.
TEST(TailscaleStatus, ShapesWithoutNodesGiveShortLists) {
    const char* cases[] = {
        R"({})",
        R"({"Self": null, "Peer": null})",
        R"({"Self": [], "Peer": ["x"]})",
        R"([1, 2, 3])",
        R"("text")",
        R"({"Peer": {"k": 5, "l": {"TailscaleIPs": "100.64.0.9"}}})",
    };
    for (const char* c : cases) EXPECT_TRUE(parse_nodes(doc(c)).empty()) << c;
}

// Keys repeat at two levels, the peer and its HostName. The later peer replaces the earlier one as
// a whole; the two are not merged.
TEST(TailscaleStatus, LaterRepeatsOfAKeyHold) {
    const auto status = doc(R"({"Peer": {"k": {"TailscaleIPs": ["100.64.0.2"], "HostName": "first"},
                                         "k": {"TailscaleIPs": ["100.64.0.3"], "HostName": "a", "HostName": "second"}}})");
    const auto nodes = parse_nodes(status);
    ASSERT_EQ(nodes.size(), 1u);
    EXPECT_EQ(nodes[0].host_name, "second");
    EXPECT_EQ(nodes[0].ip, "100.64.0.3");
}

// The number 42 and the string "42" find the same user, and 1.5 is looked up by its decimal text.
// User "9" exists but is a number, so it has no name to give.
TEST(TailscaleStatus, LoginNameByUserIdOfEachType) {
    const auto status = doc(R"({"User": {"42": {"LoginName": "n@x"}, "u-7": {"LoginName": "s@x"}, "9": 1,
                                         "1.5": {"LoginName": "f@x"}}})");
    struct Case {
        const char* user_id;
        const char* want;
    };
    const Case cases[] = {
        {"42", "n@x"}, {R"("42")", "n@x"}, {R"("u-7")", "s@x"}, {"true", ""},  {"null", ""},
        {"[42]", ""},  {"43", ""},         {"9", ""},           {"1.5", "f@x"},
    };
    for (const auto& c : cases) {
        const auto id = doc(c.user_id);
        EXPECT_EQ(login_name(status, &id), c.want) << c.user_id;
    }
    // A null pointer stands for a node without a "UserID" member.
    EXPECT_EQ(login_name(status, nullptr), "");
    // An array under "User" counts as no users at all.
    const auto no_users = doc(R"({"User": []})");
    const auto id = doc("42");
    EXPECT_EQ(login_name(no_users, &id), "");
}

// The accepted cases come first, mostly written as `base` plus a difference in seconds; the
// refused ones follow.
TEST(TailscaleStatus, ParsesTheToolsTimes) {
    // 20454 days of 86400 seconds after 1970-01-01.
    constexpr std::int64_t base = 1'767'225'600;  // 2026-01-01T00:00:00Z
    struct Case {
        const char* text;
        std::optional<std::int64_t> want;
    };
    // Some values worked out: "-01:30" is behind UTC, so the moment is 5400 s later. 31 February
    // runs on to 3 March, 31 + 30 days after 1 January. Second 60 at 23:59 is the next midnight.
    // Among the refused, "+0200" is five characters where a zone needs six, and "2026-1-01" shifts
    // the separators out of their places.
    const Case cases[] = {
        {"2026-01-01T00:00:00Z", base},
        {"  2026-01-01T00:00:00z\n", base},
        {"2026-01-01T00:00:00.999999Z", base},
        {"2026-01-01t00:00:00", base},
        {"2026-01-01 00:00:00", base},
        {"2026-01-01T02:00:00+02:00", base},
        {"2026-01-01T00:00:00-01:30", base + 5400},
        {"2026-01-01T00:00:00+02x00", base - 7200},  // the character between hours and minutes is not looked at
        {"1970-01-01T00:00:00Z", 0},
        {"2000-02-29T12:34:56Z", 951'827'696},
        {"2026-02-31T00:00:00Z", base + (31 + 30) * 86400},  // the day is not compared with the month
        {"2026-01-01T23:59:60Z", base + 86400},
        {"0001-01-01T00:00:00Z", -62'135'596'800},
        {"+026-01-01T00:00:00Z", -61'346'678'400},
        {"2026-+1-+1T+0:00:00Z", base},
        {"2026-13-01T00:00:00Z", std::nullopt},
        {"2026-00-01T00:00:00Z", std::nullopt},
        {"2026-01-32T00:00:00Z", std::nullopt},
        {"2026-01-01T24:00:00Z", std::nullopt},
        {"2026-01-01T00:60:00Z", std::nullopt},
        {"2026-01-01T00:00:61Z", std::nullopt},
        {"2026-01-01T00:00:00+0200", std::nullopt},
        {"2026-01-01T00:00:00UTC", std::nullopt},
        {"2026-01-01X00:00:00Z", std::nullopt},
        {"2026-1-01T00:00:00Z", std::nullopt},
        {"2026-01-01T00:00", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(parse_time(c.text), c.want) << c.text;
}

}  // namespace
}  // namespace vd_tailscale
