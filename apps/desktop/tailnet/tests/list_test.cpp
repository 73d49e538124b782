// The computer list end to end: the fake Tailscale tool, stand-in hosts on
// loopback addresses, the known-hosts file and a fixed clock.

#include "vd_launcher/computers/list.hpp"

#include "tailnet_fixture.hpp"

#include <gtest/gtest.h>

#include <ctime>
#include <thread>

namespace VornDesktop::computers {
namespace {

using namespace std::chrono_literals;
using testing::fixed_now;
using testing::host_info;
using testing::Node;
using testing::ok;
using testing::Reply;

// Wake information for `host_info`: one network and a set relay flag. A probed host that gives
// this is saved to the known-hosts file; one that leaves it out is not.
const std::string wake_lan =
    R"({"lans":[{"interface":"en0","mac":"aa:bb:cc:dd:ee:01","ip":"192.168.1.20","prefix":24}],"relay":true})";

// Formats seconds since the epoch as UTC, whole seconds with a Z, so `fixed_now` becomes
// 2026-12-01T10:00:00Z. The text is 20 characters and a terminator, well within the buffer.
std::string rfc3339(std::int64_t t) {
    const std::time_t tt = t;
    std::tm tm{};
    ::gmtime_r(&tt, &tm);
    char buf[32];
    std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%SZ", &tm);
    return buf;
}

// Sets only the body, so the reply comes at once; the dripping and silent hosts further down set
// the other members themselves.
Reply answer(std::string body) {
    return Reply{ok(body)};
}

// The flags and `host_name` keep their defaults, so a test sets just the ones it expects to
// differ.
Computer row(std::string name, std::string ip, std::string address, std::string status) {
    Computer c;
    c.name = std::move(name);
    c.ip = std::move(ip);
    c.os = "linux";
    c.address = std::move(address);
    c.status = std::move(status);
    return c;
}

TEST(ComputerList, ListsTheUsersComputersWithTheirState) {
    testing::Tailnet net;
    net.hosts.add("127.0.0.1", [](auto) { return answer(host_info("Desk host")); });
    net.hosts.add("127.23.0.2", [](auto) { return answer(host_info("Studio host", wake_lan, R"("fileVault":true)")); });
    // No name and no wake information: the expected row has no `host_name`, and this host must not
    // appear in the known-hosts file afterwards.
    net.hosts.add("127.23.0.3", [](auto) { return answer(host_info("", {}, R"("session":"loginwindow")")); });
    // This host would answer perfectly well, so its absence from the list can only come from its
    // owner being another login.
    net.hosts.add("127.23.0.9", [](auto) { return answer(host_info("Shared", wake_lan)); });
    net.hosts.start();
    // Read after the start, as `net.options` also copies the port at the moment it is called.
    const auto port = std::to_string(net.hosts.port());

    const Node self{"desk", "100.64.0.1"};
    // The offline peers bracket the limit between asleep and offline. Last seen 29 days ago is
    // asleep, 31 days is offline, and exactly 30 days is already offline. A time 60 seconds ahead
    // of the clock still counts as asleep, and a peer with no last-seen time ("gone") is offline.
    const std::vector<Node> peers = {
        {"studio", "127.23.0.2"},
        {"Login", "127.23.0.3"},
        {"quiet", "127.23.0.4"},
        {"gone", "127.23.0.5", "ada@example.com", false},
        {"sleepy", "127.23.0.6", "ada@example.com", false, rfc3339(fixed_now - 29 * 86400)},
        {"old", "127.23.0.7", "ada@example.com", false, rfc3339(fixed_now - 31 * 86400)},
        {"thirty", "127.23.0.8", "ada@example.com", false, rfc3339(fixed_now - 30 * 86400)},
        {"shared", "127.23.0.9", "bob@example.com"},
        {"future", "127.23.0.10", "ada@example.com", false, rfc3339(fixed_now + 60)},
    };
    auto options = net.options(testing::status_json(self, peers));
    {
        KnownHosts known{options.known_hosts, {}, std::nullopt};
        // These entries are what give the offline rows `can_wake` and `file_vault`; "gone" is left
        // out and gets neither. The desk has an entry too, but it answers its probe, and its row
        // is expected without either flag. The old `seen` value of 5 stands apart from the
        // `fixed_now` written for a fresh answer.
        for (const char* ip : {"100.64.0.1", "127.23.0.6", "127.23.0.7", "127.23.0.8", "127.23.0.10"})
            known.hosts[ip] = {"Known", {{{"en0", "aa:bb:cc:dd:ee:02", "192.168.1.21", 24}}, std::nullopt, false}, true, 5};
        // Must come before `list`, which reads this file to fill in the computers that don't
        // answer.
        save_known_hosts(known);
    }

    // True selects the tailnet; false would ask the cloud account instead.
    const auto got = list(true, options);

    auto desk = row("desk", "100.64.0.1", "127.0.0.1:" + port, "Ready · 100.64.0.1");
    desk.online = desk.is_this_mac = desk.runs_host = true;
    desk.host_name = "Desk host";
    auto login = row("Login", "127.23.0.3", "127.23.0.3:" + port, "At the login window · 127.23.0.3");
    login.online = login.runs_host = login.at_login_window = true;
    auto studio = row("studio", "127.23.0.2", "127.23.0.2:" + port, "Ready · 127.23.0.2");
    studio.online = studio.runs_host = studio.file_vault = true;
    studio.host_name = "Studio host";
    auto asleep = [&](std::string name, std::string ip) {
        auto r = row(name, ip, ip + ":" + port, "Asleep · " + ip);
        r.asleep = r.can_wake = r.file_vault = true;
        return r;
    };
    auto quiet = row("quiet", "127.23.0.4", "127.23.0.4:" + port, "Online, Vorn Desktop host not running · 127.23.0.4");
    quiet.online = true;
    // Being wakeable depends on the saved wake information, not on being asleep: these rows have
    // `can_wake` without `asleep`.
    auto offline_known = [&](std::string name, std::string ip) {
        auto r = row(name, ip, ip + ":" + port, "Offline · " + ip);
        r.can_wake = r.file_vault = true;
        return r;
    };
    // The order is by rank: answering, asleep, online without a host, offline. The desk leads its
    // rank as this computer, and within a rank case is ignored, so "Login" comes before "studio".
    const ComputerList want{{desk, login, studio, asleep("future", "127.23.0.10"), asleep("sleepy", "127.23.0.6"), quiet,
                             row("gone", "127.23.0.5", "127.23.0.5:" + port, "Offline · 127.23.0.5"),
                             offline_known("old", "127.23.0.7"), offline_known("thirty", "127.23.0.8")},
                            std::nullopt};
    EXPECT_EQ(got, want);
    EXPECT_TRUE(net.hosts.requests("127.23.0.9").empty()) << "another user's computer was probed";

    // The host that answered with wake information is known now; the others are kept.
    const auto known = load_known_hosts(options.known_hosts);
    // Stops the test here when the entry is missing, since `at` below would throw.
    ASSERT_TRUE(known.hosts.contains("127.23.0.2"));
    EXPECT_EQ(known.hosts.at("127.23.0.2").name, "Studio host");
    EXPECT_EQ(known.hosts.at("127.23.0.2").seen, static_cast<std::uint64_t>(fixed_now));
    // Five saved entries plus the studio. Login answered without wake information and the shared
    // computer was never asked, so neither adds one.
    EXPECT_EQ(known.hosts.size(), 6u);
}

TEST(ComputerList, TheToolsFailuresBecomeTheReplysError) {
    struct Case {
        const char* what;
        std::string script;
        std::string error;
    };
    // The JSON parser's own words follow the second message, so the errors are compared by their
    // beginning only. The script that hangs sleeps for 30 seconds, far past the 300 ms limit set
    // below.
    const Case cases[] = {
        {"stopped", R"(echo 'Tailscale is stopped.' >&2; exit 1)", "tailscale status --json failed: Tailscale is stopped."},
        {"bad JSON", "echo nope", "tailscale status --json returned bad JSON: "},
        {"hangs", "sleep 30", "tailscale status --json failed: no answer within 300 ms"},
    };
    for (const auto& c : cases) {
        testing::Tailnet net;
        auto options = net.options("{}");
        // Replaces the status tool that `net.options` prepared with one running this case's
        // script.
        options.tool_paths = {vd_tailscale::testing::fake_tool(net.dir.path(), c.script)};
        options.tool_limit = 300ms;
        const auto got = list(true, options);
        EXPECT_TRUE(got.computers.empty()) << c.what;
        // Must stop on a missing error, because the next line dereferences it.
        ASSERT_TRUE(got.error) << c.what;
        EXPECT_TRUE(got.error->starts_with(c.error)) << c.what << ": " << *got.error;
    }

    testing::Tailnet net;
    auto options = net.options("{}");
    // A tool that isn't there gives advice to install it, not the "failed" text of a tool that
    // ran.
    options.tool_paths = {net.dir.path() / "absent"};
    EXPECT_EQ(list(true, options), (ComputerList{{}, "Install Tailscale and enable its CLI, then refresh."}));
    // Without "Self" there is no login, so no node is listed.
    auto no_self = net.options(R"({"Peer": {"k": {"TailscaleIPs": ["100.64.0.2"], "UserID": 1, "Online": true}},
                                   "User": {"1": {"LoginName": ""}}})");
    EXPECT_EQ(list(true, no_self), ComputerList{});
}

TEST(ComputerList, SlowAndSilentHostsCostOneProbeLimit) {
    testing::Tailnet net;
    // A byte every 100 ms: each read is quick, the whole answer would take seconds.
    net.hosts.add("127.23.0.2", [](auto) { return Reply{ok(host_info("Drip")), 100ms}; });
    // Takes the request and never answers, so only the time limit can end this probe.
    net.hosts.add("127.23.0.3", [](auto) { return Reply{{}, 0ms, true}; });
    net.hosts.start();
    auto options = net.options(testing::status_json({"desk", "100.64.0.1"}, {{"drip", "127.23.0.2"}, {"mute", "127.23.0.3"}}));
    options.probe_limit = 400ms;
    const auto start = std::chrono::steady_clock::now();
    const auto got = list(true, options);
    EXPECT_LT(std::chrono::steady_clock::now() - start, 3s);
    ASSERT_EQ(got.computers.size(), 3u);
    // Both peers stay listed, but neither may count as running a host: a partial answer is no
    // answer.
    for (const auto& c : got.computers) EXPECT_FALSE(c.runs_host && !c.is_this_mac) << c.name;
}

// Eight listings share one known-hosts file, and each learns a different host. If one read the
// file, and another saved before the first wrote its own copy back, an entry would be lost and the
// final count would fall below eight.
TEST(ComputerList, TwoListingsAtOnceKeepEveryKnownHost) {
    testing::Tailnet net;
    constexpr int listings = 8;
    for (int i = 0; i < listings; ++i) {
        const auto name = "host-" + std::to_string(i);
        // The name is captured by value because the handler is called long after this loop step
        // has ended.
        net.hosts.add("127.23.2." + std::to_string(i + 1), [name](auto) { return answer(host_info(name, wake_lan)); });
    }
    net.hosts.start();
    // One folder for each listing, so that every tool prints its own status; the known-hosts path
    // still comes from the single `net` folder.
    std::vector<vd_testsupport::TempDir> tools(listings);
    std::vector<Options> options;
    for (int i = 0; i < listings; ++i) {
        auto o = net.options("{}");
        const auto status = testing::status_json({"desk", "100.64.0.1"}, {{"peer", "127.23.2." + std::to_string(i + 1)}});
        o.tool_paths = {vd_tailscale::testing::status_tool(tools[i].path(), status)};
        options.push_back(o);
    }
    {
        std::vector<std::jthread> running;
        // The reference stays valid because `options` is complete before the first thread starts.
        // The threads join when `running` leaves its block, so the file is read only after every
        // listing has finished.
        for (const auto& o : options) running.emplace_back([&o] { (void)list(true, o); });
    }
    EXPECT_EQ(load_known_hosts(options[0].known_hosts).hosts.size(), static_cast<std::size_t>(listings));
}

TEST(ComputerList, SortsByRankThenThisComputerThenLowerCaseName) {
    // Rank 1 rows are online as well as asleep, so the sort must look at `asleep` before `online`.
    // Rank 3 sets no flag at all.
    auto make = [](std::string name, int rank, bool self = false) {
        Computer c;
        c.name = std::move(name);
        c.runs_host = rank == 0;
        c.asleep = rank == 1;
        c.online = rank <= 2;
        c.is_this_mac = self;
        return c;
    };
    struct Case {
        const char* what;
        std::vector<Computer> rows;
        std::vector<std::string> order;
    };
    // In the Unicode case é sorts after e, which puts "eve" first, and then "élan" comes before
    // "émile". The last case has names equal in lower case, so the input order must survive.
    const Case cases[] = {
        {"an answering b before an asleep a", {make("a", 1), make("b", 0)}, {"b", "a"}},
        {"alpha before Zed", {make("Zed", 0), make("alpha", 0)}, {"alpha", "Zed"}},
        {"this computer first in its rank", {make("a", 2), make("z", 2, true), make("b", 0)}, {"b", "z", "a"}},
        {"a prefix first", {make("abc", 3), make("ab", 3)}, {"ab", "abc"}},
        {"full Unicode lower case", {make("Émile", 3), make("eve", 3), make("ÉLAN", 3)}, {"eve", "ÉLAN", "Émile"}},
        {"stable for equal names", {make("x", 2), make("X", 2)}, {"x", "X"}},
    };
    // Copies the case, since `sort_rows` works in place and the table is const.
    for (auto c : cases) {
        sort_rows(c.rows);
        std::vector<std::string> names;
        for (const auto& r : c.rows) names.push_back(r.name);
        EXPECT_EQ(names, c.order) << c.what;
    }
    // More than 20 rows sort the same way.
    std::vector<Computer> many;
    // Built in descending order with the ranks mixed. The two-digit names make text order the same
    // as number order.
    for (int i = 30; i > 0; --i) many.push_back(make(fmt::format("n{:02}", i), i % 4));
    sort_rows(many);
    EXPECT_TRUE(std::is_sorted(many.begin(), many.end(), [](const Computer& a, const Computer& b) {
        // Works the rank out again from the flags. Comparing plain names is enough here, as they
        // are all lower case and no row is this computer.
        auto key = [](const Computer& c) { return std::pair{c.runs_host ? 0 : c.asleep ? 1 : c.online ? 2 : 3, c.name}; };
        return key(a) < key(b);
    }));
}

TEST(ComputerList, WritesItsJsonForm) {
    Computer c;
    c.name = "desk";
    c.ip = "100.64.0.1";
    c.address = "127.0.0.1:7400";
    c.status = "Ready · 100.64.0.1";
    // Compared as text, so the order of the keys counts too; an absent host name or error is
    // written as null, not left out.
    EXPECT_EQ((ComputerList{{c}, std::nullopt}).to_json(),
              R"({"computers":[{"name":"desk","ip":"100.64.0.1","os":"","online":false,"isThisMac":false,)"
              R"("runsHost":false,"hostName":null,"address":"127.0.0.1:7400","status":"Ready · 100.64.0.1",)"
              R"("asleep":false,"canWake":false,"atLoginWindow":false,"fileVault":false}],"error":null})");
    EXPECT_EQ((ComputerList{{}, "x"}).to_json(), R"({"computers":[],"error":"x"})");
}

class Cloud final : public CloudAccount {
public:
    // Starts as an empty list; the test replaces it between calls to play success and failure.
    std::expected<std::vector<Computer>, std::string> rows;
    bool available() override { return true; }
    std::expected<std::vector<Computer>, std::string> computers() override { return rows; }
    std::expected<std::string, std::string> wake(std::string_view) override { return std::unexpected("unused"); }
};

TEST(ComputerList, TheCloudListComesFromTheAccount) {
    Options options;
    // Without an account the cloud list is empty, and that is no error.
    EXPECT_EQ(list(false, options), ComputerList{});
    // Keeps its own typed pointer, so `rows` can still change after the options hold the account.
    auto cloud = std::make_shared<Cloud>();
    options.cloud = cloud;
    cloud->rows = std::vector<Computer>{row("office", "vdcloud:d1", "vdcloud:d1", "Ready · Vorn Cloud")};
    EXPECT_EQ(list(false, options), (ComputerList{*cloud->rows, std::nullopt}));
    cloud->rows = std::unexpected("Vorn Cloud: Sign in again.");
    // The account's error is passed on word for word, with no rows.
    EXPECT_EQ(list(false, options), (ComputerList{{}, "Vorn Cloud: Sign in again."}));
}

}  // namespace
}  // namespace VornDesktop::computers
