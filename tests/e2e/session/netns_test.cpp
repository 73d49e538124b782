// Network faults: the host and the viewer each in a network namespace of the
// test's own, joined by a veth pair, and nftables rules on the viewer's side.

#include "netns.hpp"
#include "stand_in_host.hpp"
#include "watch.hpp"

#include "vd_session/reconnect.hpp"

#include <gtest/gtest.h>

#include <thread>

namespace vd_e2e {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;
using vd_base::Clock;

// A session that is up and has video, in the pair's viewer namespace.
struct Live {
    Watch watch;
    explicit Live(const NetnsPair& net, const StandInHost& host) : watch{host.address(), {}, net.in_viewer()} {}
    bool up() const {
        return !watch.wait_for([](const json& e) { return e["event"] == "VideoFrame" && e["n"] == 10; }, 20s).is_null();
    }
};

bool lost(const json& ended) {
    if (ended.is_null() || ended["kind"] != 3) return false;
    const std::string reason = ended["reason"];
    return reason == "Connection lost: ICE disconnected" ||
           reason.starts_with("Connection lost: nothing from the host for ");
}

TEST(NetworkFaults, udp_blocked_mid_session_ends_it_as_lost_not_a_hang) {
    NetnsPair net;
    if (!net.ok()) GTEST_SKIP() << "no network namespaces here (needs root and iproute2)";
    StandInHost host{{"--bind", NetnsPair::host_ip}, 20s, net.in_host()};
    Live session{net, host};
    ASSERT_TRUE(session.up()) << session.watch.output() << host.output();

    ASSERT_TRUE(net.block_udp());
    const auto blocked = Clock::now();
    const auto ended = session.watch.ended(20s);
    ASSERT_FALSE(ended.is_null()) << session.watch.output();
    EXPECT_TRUE(lost(ended)) << ended.dump();
    EXPECT_LT(Clock::now() - blocked, 9s);
    // Signalling still passes: the host hears the goodbye.
    EXPECT_FALSE(host.wait_for_record([](const json& r) { return r.contains("signal") && r["signal"]["type"] == "bye"; },
                                      5s)
                     .is_null());
}

TEST(NetworkFaults, a_reconnect_after_the_back_off_succeeds_once_the_rule_is_removed) {
    NetnsPair net;
    if (!net.ok()) GTEST_SKIP() << "no network namespaces here (needs root and iproute2)";
    StandInHost host{{"--bind", NetnsPair::host_ip}, 20s, net.in_host()};
    vd_session::reconnect::Backoff backoff;

    {
        Live first{net, host};
        ASSERT_TRUE(first.up()) << first.watch.output();
        ASSERT_TRUE(net.block_udp());
        const auto ended = first.watch.ended(20s);
        ASSERT_TRUE(lost(ended)) << first.watch.output();
        const auto next = backoff.next_delay(vd_session::SessionEnd::connection_lost(ended["reason"]), Clock::now());
        ASSERT_TRUE(next);
        EXPECT_EQ(next->second, 500ms);
    }

    ASSERT_TRUE(net.unblock_udp());
    // The window's reconnect timer runs out at the back-off's instant.
    ASSERT_TRUE(backoff.next_due());
    std::this_thread::sleep_until(*backoff.next_due());

    Live second{net, host};
    ASSERT_TRUE(second.up()) << second.watch.output() << host.output();
    const auto path = second.watch.wait_for("Path", 5s);
    ASSERT_FALSE(path.is_null());
    EXPECT_EQ(path["label"], "peer-to-peer");
    EXPECT_NE(second.watch.output().find(std::string{"media socket "} + NetnsPair::viewer_ip + ":"), std::string::npos)
        << "the media socket sits on the route towards the host";
}

}  // namespace
}  // namespace vd_e2e
