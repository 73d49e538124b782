// Waking through a relay end to end: the fake tool lists the relays, the
// stand-in hosts answer the probe and the wake requests.

#include "vd_launcher/computers/wake.hpp"

#include "vd_launcher/computers/known_hosts.hpp"
#include "tailnet_fixture.hpp"

#include <gtest/gtest.h>

namespace VornDesktop::computers {
namespace {

using namespace std::chrono_literals;
using testing::host_info;
using testing::http_status;
using testing::Node;
using testing::ok;
using testing::Reply;

constexpr const char* sleeper = "127.23.3.9";
const std::string mac1 = "aa:bb:cc:dd:ee:01";
const std::string mac2 = "aa:bb:cc:dd:ee:02";

std::string relay_wake(bool relay = true) {
    return fmt::format(R"({{"lans":[{{"interface":"en0","mac":"11:22:33:44:55:66","ip":"192.168.1.7","prefix":24}}],"relay":{}}})",
                       relay ? "true" : "false");
}

// A relay host: its probe answer, and `wake` for each wake request line.
testing::Handler relay_host(std::string name, std::function<std::string(std::string_view)> wake, bool relay = true) {
    // Captures by value, because the handler outlives this call.
    return [name, wake, relay](std::string_view line) {
        // Every request other than the probe goes to `wake`, so a case decides only how the relay
        // treats wake requests.
        if (line.starts_with("GET /api/info ")) return Reply{ok(host_info(name, relay_wake(relay)))};
        return Reply{wake(line)};
    };
}

const vd_proto::WakeLan lan1{"en0", mac1, "192.168.1.20", 24};
const vd_proto::WakeLan lan2{"en1", mac2, "192.168.1.21", 24};

// A relay that fails must not end the attempt: the next one is tried, and the reply names only the
// relay that worked.
TEST(Wake, ThroughTheSecondRelayAfterTheFirstAnswers500) {
    std::vector<std::pair<std::string, testing::Handler>> relays = {
        {"127.23.3.1", relay_host("relay-a", [](auto) { return http_status(500, "{}"); })},
        {"127.23.3.2", relay_host("relay-b", [](auto) { return ok(R"({"sent": 1})"); })},
    };
    testing::Tailnet scene_net;
    for (auto& [ip, h] : relays) scene_net.hosts.add(ip, h);
    scene_net.hosts.start();
    auto options = scene_net.options(testing::status_json(
        {"desk", "100.64.0.1"}, {{"relay-a", "127.23.3.1"}, {"relay-b", "127.23.3.2"}, {"sleeper", sleeper, "ada@example.com", false}}));
    KnownHosts known{options.known_hosts, {}, std::nullopt};
    // The reply calls the computer by this saved name, "Studio", and not by its tailnet name,
    // "sleeper".
    known.hosts[sleeper] = {"Studio", {{lan1}, std::nullopt, false}, std::nullopt, 1};
    save_known_hosts(known);

    EXPECT_EQ(wake(sleeper, options), "Sent Studio a wake packet through relay-b.");
    // The first relay is probed, then asked once for the sleeper's hardware address; a 500 is not
    // tried again.
    EXPECT_EQ(scene_net.hosts.requests("127.23.3.1"),
              (std::vector<std::string>{"GET /api/info HTTP/1.1", "POST /api/wake/aa:bb:cc:dd:ee:01 HTTP/1.1"}));
    EXPECT_TRUE(scene_net.hosts.requests(sleeper).empty());
}

TEST(Wake, OutcomesOfTheRelays) {
    struct Case {
        const char* what;
        std::vector<vd_proto::WakeLan> lans;
        // For each relay: its address, its name, its answer to a wake request, and the login that
        // owns it.
        std::vector<std::tuple<std::string, std::string, std::function<std::string(std::string_view)>, std::string>> relays;
        std::expected<std::string, std::string> want;
    };
    const auto sent = [](auto) { return ok(R"({"sent": 1})"); };
    // Answers 200 for both addresses but reports packets for `mac2` alone, so `mac1` gets a
    // well-formed answer that still counts as a failure.
    const auto only_mac2 = [](std::string_view line) {
        return line.find(std::string{"aa:bb:cc:dd:ee:02"}) != std::string_view::npos ? ok(R"({"sent": 2})") : ok(R"({"sent": 0})");
    };
    const std::string ada = "ada@example.com";
    // With `lan2` and `lan1`, one request reports 2 and the other 0, and the whole is a success.
    // When every relay fails, the error names them all in order. The all-zero hardware address is
    // refused even though a willing relay is there.
    const Case cases[] = {
        {"sent true is no success", {lan1}, {{"127.23.4.1", "relay-a", [](auto) { return ok(R"({"sent": true})"); }, ada}},
         std::unexpected("Couldn't send the wake packet through relay-a.")},
        {"one of two addresses is enough", {lan2, lan1}, {{"127.23.4.1", "relay-a", only_mac2, ada}},
         "Sent Studio a wake packet through relay-a."},
        {"both relays fail", {lan1},
         {{"127.23.4.1", "relay-a", [](auto) { return ok("not json"); }, ada},
          {"127.23.4.2", "relay-b", [](auto) { return http_status(404, ""); }, ada}},
         std::unexpected("Couldn't send the wake packet through relay-a, relay-b.")},
        {"another user's relay is never asked", {lan1}, {{"127.23.4.1", "relay-a", sent, "bob@example.com"}},
         std::unexpected("Can't wake Studio: no awake machine running Vorn Desktop is on its network.")},
        {"no usable hardware address", {{"en0", "00:00:00:00:00:00", "192.168.1.20", 24}},
         {{"127.23.4.1", "relay-a", sent, ada}},
         std::unexpected("Can't wake Studio: it never said its hardware address (it needs a host from M8 or later, awake once).")},
    };
    for (const auto& c : cases) {
        // Names the case in any failure below, including those inside the inner loop.
        SCOPED_TRACE(c.what);
        testing::Tailnet net;
        std::vector<Node> peers;
        for (const auto& [ip, name, handler, user] : c.relays) {
            net.hosts.add(ip, relay_host(name, handler));
            peers.push_back({name, ip, user});
        }
        net.hosts.start();
        // Offline and owned by the same login as the relays that may help.
        peers.push_back({"sleeper", sleeper, ada, false});
        auto options = net.options(testing::status_json({"desk", "100.64.0.1"}, peers));
        KnownHosts known{options.known_hosts, {}, std::nullopt};
        known.hosts[sleeper] = {"Studio", {c.lans, std::nullopt, false}, std::nullopt, 1};
        // Saved before `wake` runs, which takes the name and hardware addresses from this file.
        save_known_hosts(known);
        EXPECT_EQ(wake(sleeper, options), c.want);
        for (const auto& [ip, name, handler, user] : c.relays) {
            if (user != ada) {
                // Not even the probe may reach another user's computer, so its request log must be
                // empty.
                EXPECT_TRUE(net.hosts.requests(ip).empty());
            }
        }
    }
}

TEST(Wake, WithoutWhatItNeeds) {
    testing::Tailnet net;
    auto options = net.options("{}");
    // Nothing is saved yet, so this fails before any relay could matter.
    EXPECT_EQ(wake("100.64.0.7", options), std::unexpected("This Mac never told us how to wake it."));
    // The prefix alone selects the cloud account, and these options have none.
    EXPECT_EQ(wake("vdcloud:dev-1", options), std::unexpected("Sign in to Vorn Cloud to wake a computer."));

    KnownHosts known{options.known_hosts, {}, std::nullopt};
    known.hosts["100.64.0.7"] = {"Studio", {{lan1}, std::nullopt, false}, std::nullopt, 1};
    save_known_hosts(known);
    // The known host is looked up by the text as given.
    EXPECT_EQ(wake(" 100.64.0.7", options), std::unexpected("This Mac never told us how to wake it."));
    // A tool that can't be found is not reported as such: it leaves no relays, which gives the
    // same error as an empty network.
    options.tool_paths = {net.dir.path() / "absent"};
    EXPECT_EQ(wake("100.64.0.7", options),
              std::unexpected("Can't wake Studio: no awake machine running Vorn Desktop is on its network."));
}

TEST(Wake, CloudDevicesGoToTheAccount) {
    // Records the id it is asked to wake, so the test can see exactly what was handed over.
    struct Cloud final : CloudAccount {
        std::string asked;
        bool available() override { return true; }
        std::expected<std::vector<Computer>, std::string> computers() override { return std::vector<Computer>{}; }
        std::expected<std::string, std::string> wake(std::string_view id) override {
            asked = id;
            return "Wake request sent.";
        }
    };
    Options options;
    auto cloud = std::make_shared<Cloud>();
    options.cloud = cloud;
    EXPECT_EQ(wake("vdcloud:dev-1", options), "Wake request sent.");
    // The "vdcloud:" prefix is removed before the account sees the id.
    EXPECT_EQ(cloud->asked, "dev-1");
}

TEST(Wake, RelayRequestCountsOnlyAPositiveWholeSent) {
    struct Case {
        const char* what;
        Reply reply;
        bool sent;
    };
    // Only a JSON integer above zero counts: 1.0 and 1e0 equal 1 but are refused, as is true. The
    // status line must be an HTTP/1.x 200 and a blank line must end the head. In the drip case the
    // 11-byte body alone needs over a second at 100 ms a byte, past the 400 ms limit.
    const Case cases[] = {
        {"sent 1", {ok(R"({"sent": 1})")}, true},
        {"HTTP/1.0 and padding", {"HTTP/1.0 200 OK\r\n\r\n  {\"sent\": 3} \n"}, true},
        {"sent 0", {ok(R"({"sent": 0})")}, false},
        {"negative", {ok(R"({"sent": -1})")}, false},
        {"a fraction", {ok(R"({"sent": 1.0})")}, false},
        {"an exponent", {ok(R"({"sent": 1e0})")}, false},
        {"true", {ok(R"({"sent": true})")}, false},
        {"missing", {ok(R"({"ok": 1})")}, false},
        {"not JSON", {ok("sent")}, false},
        {"an array", {ok("[1]")}, false},
        {"status 500", {http_status(500, R"({"sent": 1})")}, false},
        {"HTTP/2", {"HTTP/2 200\r\n\r\n{\"sent\": 1}"}, false},
        {"no blank line", {"HTTP/1.1 200 OK\r\n{\"sent\": 1}"}, false},
        {"drips past the limit", {ok(R"({"sent": 1})"), 100ms}, false},
        {"never answers", {{}, 0ms, true}, false},
    };
    for (const auto& c : cases) {
        testing::FakeHosts hosts;
        // The reference to `c` is fine, as `hosts` is destroyed at the end of each step, before
        // the table.
        hosts.add("127.23.5.1", [&c](auto) { return c.reply; });
        hosts.start();
        const auto start = std::chrono::steady_clock::now();
        EXPECT_EQ(relay_request(fmt::format("127.23.5.1:{}", hosts.port()), *vd_wake::Mac::parse(mac1), 400ms), c.sent)
            << c.what;
        // The limit covers the whole exchange, so the dripping and silent hosts must end in time
        // as well.
        EXPECT_LT(std::chrono::steady_clock::now() - start, 3s) << c.what;
    }
    // A relay given by name, not by IP address, also comes back as false.
    EXPECT_FALSE(relay_request("relay.tail1234.ts.net:7400", *vd_wake::Mac::parse(mac1), 400ms));
}

TEST(Wake, ARelayOnIpv6GetsItsBrackets) {
    vd_tailscale::TailscaleNode n{std::nullopt, "relay", "fd7a:115c:a1e0::5", "linux", "a", true, false};
    vd_proto::HostInfo info;
    // The list of networks is empty and the relay flag is set: that is enough to be a candidate.
    info.wake = vd_proto::WakeInfo{{}, std::nullopt, true};
    auto relay = relay_candidate(n, info);
    ASSERT_TRUE(relay);
    // An IPv6 address has colons of its own, so without brackets the port couldn't be told apart.
    EXPECT_EQ(relay->address, "[fd7a:115c:a1e0::5]:7400");
    // Nothing else changes, so the flag alone decides.
    info.wake->relay = false;
    EXPECT_FALSE(relay_candidate(n, info));
}

}  // namespace
}  // namespace VornDesktop::computers
