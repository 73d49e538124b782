#include "vd_session/net.hpp"

#include "fake_stack.hpp"
#include "manual_clock.hpp"
#include "udp_peer.hpp"

#include <gtest/gtest.h>

#include <thread>

#include "vd_stun/stun.hpp"

namespace vd_session::net {
namespace {

using namespace std::chrono_literals;
using testing::FakeStack;
using testing::UdpPeer;
using vd_base::Clock;

const vd_net::IpAddress loopback = vd_net::IpAddress::v4(127, 0, 0, 1);
// Starts like a STUN message, so the fake stack takes it.
const std::string stun_like = std::string(1, '\x00') + "\x01stun";

SessionNet open_net(const NetWaker& waker = NetWaker{}) {
    auto net = SessionNet::open(loopback, waker);
    if (!net) throw std::runtime_error(net.error().message());
    return std::move(*net);
}

TEST(SessionNet, OpensTheMediaAndWakerSocketsOnTheAddress) {
    auto net = open_net();
    EXPECT_EQ(net.local_address().ip(), loopback);
    EXPECT_NE(net.local_address().port(), 0);
    EXPECT_EQ(net.waker_address().ip(), loopback);
    EXPECT_NE(net.waker_address().port(), net.local_address().port());
    EXPECT_FALSE(path_label(net));

    auto refused = SessionNet::open(vd_net::IpAddress::v4(192, 0, 2, 1), NetWaker{});
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), std::errc::address_not_available);
}

TEST(SessionNet, DatagramsReachTheStackWithTheirAddressesAndAreCounted) {
    auto net = open_net();
    FakeStack stack;
    UdpPeer peer;
    peer.send(stun_like, net.local_address());
    peer.send("not one of the stack's", net.local_address());
    const auto before = Clock::now();
    for (int i = 0; i < 2; ++i) ASSERT_TRUE(wait_input(net, stack, Clock::now() + 10s, 2s));

    ASSERT_EQ(stack.inputs.size(), 1u);
    EXPECT_EQ(stack.inputs[0].source, peer.address());
    EXPECT_EQ(stack.inputs[0].destination, net.local_address());
    EXPECT_EQ(std::string(stack.inputs[0].bytes.begin(), stack.inputs[0].bytes.end()), stun_like);
    EXPECT_EQ(net.direct_count(), 2u);
    EXPECT_GE(net.last_receive(), before);
    EXPECT_TRUE(stack.timeouts.empty());
}

TEST(SessionNet, WakeEndsTheWaitAtOnceWithoutFeedingTheStack) {
    NetWaker waker;
    auto net = open_net(waker);
    FakeStack stack;

    std::thread other([&] {
        std::this_thread::sleep_for(50ms);
        wake(waker);
    });
    const auto start = Clock::now();
    ASSERT_TRUE(wait_input(net, stack, start + 30s, 30s));
    other.join();
    EXPECT_LT(Clock::now() - start, 5s);
    EXPECT_TRUE(stack.inputs.empty());
    EXPECT_EQ(net.direct_count(), 0u);

    close_waker(waker);
    wake(waker);
    ASSERT_TRUE(wait_input(net, stack, Clock::now() + 30s, 20ms));
    EXPECT_EQ(net.direct_count(), 0u);
}

TEST(SessionNet, TheStackGetsItsTimeoutWheneverItsInstantHasPassed) {
    struct Case {
        const char* name;
        bool datagram_waiting;
        bool deadline_passed;
        std::size_t timeouts;
    };
    const Case cases[] = {
        {"nothing arrives, deadline passed", false, true, 1},
        {"a datagram arrives, deadline passed", true, true, 1},
        {"a datagram arrives, deadline ahead", true, false, 0},
        {"nothing arrives within max_wait, deadline ahead", false, false, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto net = open_net();
        FakeStack stack;
        UdpPeer peer;
        if (c.datagram_waiting) peer.send(stun_like, net.local_address());
        const auto deadline = c.deadline_passed ? Clock::now() - 1ms : Clock::now() + 30s;
        ASSERT_TRUE(wait_input(net, stack, deadline, c.datagram_waiting ? 5s : 5ms));
        EXPECT_EQ(stack.inputs.size(), c.datagram_waiting ? 1u : 0u);
        EXPECT_EQ(stack.timeouts.size(), c.timeouts);
    }
}

TEST(SessionNet, AWaitNeverOutlastsMaxWaitNorTheDeadline) {
    auto net = open_net();
    FakeStack stack;
    auto start = Clock::now();
    ASSERT_TRUE(wait_input(net, stack, start + 30s, 20ms));
    EXPECT_GE(Clock::now() - start, 19ms);
    EXPECT_LT(Clock::now() - start, 1s);

    start = Clock::now();
    ASSERT_TRUE(wait_input(net, stack, start + 15ms, 10s));
    EXPECT_GE(Clock::now() - start, 14ms);
    EXPECT_EQ(stack.timeouts.size(), 1u);
}

TEST(SessionNet, ARefusedEarlierDatagramDoesNotEndTheSession) {
    auto net = open_net();
    FakeStack stack;
    UdpPeer gone;
    const auto closed_port = gone.address();
    gone.close();
    // The system answers with an ICMP port unreachable, reported on the next receive.
    send_datagram(net, Transmit{net.local_address(), closed_port, std::span{reinterpret_cast<const std::uint8_t*>("x"), 1}});
    for (int i = 0; i < 3; ++i) EXPECT_TRUE(wait_input(net, stack, Clock::now() + 30s, 20ms));

    UdpPeer peer;
    peer.send(stun_like, net.local_address());
    ASSERT_TRUE(wait_input(net, stack, Clock::now() + 30s, 2s));
    EXPECT_EQ(stack.inputs.size(), 1u);
}

TEST(SessionNet, ARefusalOfAnEarlierDatagramDoesNotCostTheNextSend) {
    // The system reports the refusal on the next call on the socket, which may
    // be a send to a live peer: that datagram must still leave.
    auto net = open_net();
    UdpPeer gone;
    const auto closed_port = gone.address();
    gone.close();
    UdpPeer peer;
    const std::uint8_t bytes[] = {0x80, 1, 2, 3};
    constexpr int rounds = 20;
    for (int i = 0; i < rounds; ++i) {
        send_datagram(net, Transmit{net.local_address(), closed_port, bytes});
        send_datagram(net, Transmit{net.local_address(), peer.address(), bytes});
    }
    int got = 0;
    while (peer.receive(500ms)) ++got;
    EXPECT_EQ(got, rounds);
}

TEST(SessionNet, AStackErrorComesBackAsTheStacks) {
    auto net = open_net();
    FakeStack stack;
    stack.fail_inputs = "certificate does not match the fingerprint";
    UdpPeer peer;
    peer.send(stun_like, net.local_address());
    auto r = wait_input(net, stack, Clock::now() + 30s, 2s);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind, WaitError::Kind::Stack);
    EXPECT_EQ(r.error().text, "certificate does not match the fingerprint");
}

TEST(SessionNet, SendsDirectlyFromTheMediaSocket) {
    auto net = open_net();
    UdpPeer peer;
    const std::uint8_t bytes[] = {0x80, 1, 2, 3};
    send_datagram(net, Transmit{net.local_address(), peer.address(), bytes});
    auto got = peer.receive(2s);
    ASSERT_TRUE(got);
    EXPECT_EQ(got->from, net.local_address());
    EXPECT_EQ(got->bytes, std::vector<std::uint8_t>(std::begin(bytes), std::end(bytes)));
}

TEST(SessionNet, PathLabelAndNoPathSentenceWithoutARelay) {
    auto net = open_net();
    const auto remote = vd_net::SocketAddress{vd_net::IpAddress::v4(127, 0, 0, 1), 40000};
    const auto remote_relay = vd_net::SocketAddress{vd_net::IpAddress::v4(127, 0, 0, 1), 40001};
    net.add_remote_relay(remote_relay);

    net.set_selected_pair(std::pair{net.local_address(), remote});
    EXPECT_EQ(path_label(net), (std::pair{true, std::string{"peer-to-peer"}}));
    net.set_selected_pair(std::pair{net.local_address(), remote_relay});
    EXPECT_EQ(path_label(net), (std::pair{false, std::string{"Vorn Cloud relay"}}))
        << "the host's relay makes the path relayed too";
    net.set_selected_pair(std::nullopt);
    EXPECT_FALSE(path_label(net));

    EXPECT_EQ(no_path_message(net), "No network path to the host. Check that the Agent is online and reachable.");
}

TEST(SessionNet, ChoosesTheLocalAddress) {
    const auto lan = vd_net::IpAddress::v4(192, 168, 1, 20);
    const auto tailnet = vd_net::IpAddress::v4(100, 64, 0, 7);
    EXPECT_EQ(local_ip(lan, tailnet), lan);
    EXPECT_EQ(local_ip(loopback, tailnet), tailnet);
    EXPECT_EQ(local_ip(vd_net::IpAddress{}, tailnet), tailnet);
    auto v6_loopback = vd_net::IpAddress::parse("::1");
    EXPECT_EQ(local_ip(*v6_loopback, tailnet), tailnet);
    // Without a fallback: the route towards 1.1.1.1, or the preferred address where there is none.
    const auto route = route_source(vd_net::IpAddress::v4(1, 1, 1, 1));
    EXPECT_EQ(local_ip(loopback, std::nullopt), route ? *route : loopback);

    EXPECT_EQ(route_source(loopback), loopback);
}

TEST(RelayTargets, FromTurnUrls) {
    struct Case {
        const char* url;
        std::optional<std::pair<RelayTransport, std::string>> want;
    };
    const Case cases[] = {
        {"turn:a.example", std::pair{RelayTransport::Udp, std::string{"a.example:3478"}}},
        {"turn:a.example?transport=udp", std::pair{RelayTransport::Udp, std::string{"a.example:3478"}}},
        {"turn:a.example:80?transport=tcp", std::pair{RelayTransport::Tcp, std::string{"a.example:80"}}},
        {"turns:a.example", std::pair{RelayTransport::Tls, std::string{"a.example:5349"}}},
        {"turns:a.example:443?transport=tcp", std::pair{RelayTransport::Tls, std::string{"a.example:443"}}},
        {"turn:[2001:db8::1]", std::pair{RelayTransport::Udp, std::string{"[2001:db8::1]:3478"}}},
        {"turn:[2001:db8::1]:3479", std::pair{RelayTransport::Udp, std::string{"[2001:db8::1]:3479"}}},
        {"turn:a.example:+90", std::pair{RelayTransport::Udp, std::string{"a.example:+90"}}},
        {"turn:a.example:65536", std::pair{RelayTransport::Udp, std::string{"a.example:65536:3478"}}},
        {"turns:a.example?transport=udp", std::nullopt},
        {"turn:a.example?transport=sctp", std::nullopt},
        {"stun:a.example", std::nullopt},
        {"TURN:a.example", std::nullopt},
        {"turn:user@a.example", std::nullopt},
        {"turn:a.example/path", std::nullopt},
        {"turn:", std::nullopt},
        {"a.example", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.url);
        auto t = relay_target(c.url);
        ASSERT_EQ(t.has_value(), c.want.has_value());
        if (t) {
            EXPECT_EQ(t->transport, c.want->first);
            EXPECT_EQ(t->target, c.want->second);
        }
    }

    const std::vector<IceServer> servers{{{"stun:s.example", "turn:one.example"}, "u", "p", {}},
                                         {{"turns:two.example", "turn:three.example?transport=tcp"}, "v", "q", {}}};
    auto targets = relay_targets(servers);
    ASSERT_EQ(targets.size(), 3u);
    EXPECT_EQ(targets[0].target, "one.example:3478");
    EXPECT_EQ(targets[0].server, &servers[0]);
    EXPECT_EQ(targets[2].target, "three.example:3478");
    EXPECT_EQ(targets[2].server, &servers[1]);
}

TEST(Gather, WithoutRelaysTheHostCandidateAlone) {
    auto net = open_net();
    FakeStack stack;
    auto got = gather(net, stack, {}, false, 3s);
    ASSERT_TRUE(got) << got.error();
    const LocalCandidate host{LocalCandidate::Kind::Host, net.local_address(), net.local_address()};
    EXPECT_EQ(*got, std::vector{host});
    EXPECT_EQ(stack.candidates, std::vector{host});
    EXPECT_FALSE(net.relay_error());
}

TEST(Gather, RefusalsAndRelayOnlyWithNothingUsable) {
    auto net = open_net();
    FakeStack refusing;
    refusing.refuse_candidates = "no such interface";
    auto got = gather(net, refusing, {}, false, 3s);
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error(), "candidate: no such interface");

    FakeStack stack;
    got = gather(net, stack, {}, true, 3s);
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error(), "Vorn Cloud relay unavailable (no compatible relay). Check outbound UDP 3478 or TLS 443.");
    EXPECT_TRUE(stack.candidates.empty()) << "relay-only gives no host candidate";

    got = gather(net, stack, {{{"stun:s.example"}, "u", "p", {}}}, false, 3s);
    ASSERT_TRUE(got);
    EXPECT_EQ(net.relay_error(),
              "Vorn Cloud relay unavailable (no compatible relay). Check outbound UDP 3478 or TLS 443.");
    EXPECT_EQ(no_path_message(net),
              "Direct connection failed. Vorn Cloud relay unavailable (no compatible relay). Check outbound UDP 3478 "
              "or TLS 443.");
}

// A relay on loopback that grants the first Allocate at once, telling the
// client it sees it at `mapped` (nothing: at the address it came from).
class GrantingRelay {
public:
    explicit GrantingRelay(std::optional<vd_net::SocketAddress> mapped) {
        thread_ = std::thread([this, mapped] {
            auto got = socket_.receive(10s);
            if (!got) return;
            auto request = vd_stun::decode(got->bytes);
            if (!request) return;
            auto m = vd_stun::start_message(vd_stun::message_type(request->method, vd_stun::Class::Success),
                                            request->transaction_id);
            vd_stun::add_xor_address(m, vd_stun::attr::xor_relayed_address, relayed);
            vd_stun::add_xor_address(m, vd_stun::attr::xor_mapped_address, mapped.value_or(got->from));
            vd_stun::add_u32(m, vd_stun::attr::lifetime, 600);
            vd_stun::add_message_integrity(m, nullptr);
            socket_.send(m, got->from);
        });
    }
    ~GrantingRelay() { thread_.join(); }
    std::vector<IceServer> servers() const { return {{{"turn:" + socket_.address().to_string()}, "u", "p", {}}}; }

    const vd_net::SocketAddress relayed = *vd_net::SocketAddress::parse("127.0.0.1:40000");

private:
    UdpPeer socket_;
    std::thread thread_;
};

TEST(Gather, AServerReflexiveCandidateWhenTheRelaySeesAnotherAddress) {
    const auto elsewhere = *vd_net::SocketAddress::parse("203.0.113.5:6000");
    struct Case {
        const char* what;
        std::optional<vd_net::SocketAddress> mapped;
        bool relay_only;
        std::vector<LocalCandidate::Kind> kinds;
    };
    using K = LocalCandidate::Kind;
    const Case cases[] = {
        {"mapped elsewhere", elsewhere, false, {K::Host, K::ServerReflexive, K::Relayed}},
        {"mapped to our own address", std::nullopt, false, {K::Host, K::Relayed}},
        {"relay-only", elsewhere, true, {K::Relayed}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto net = open_net();
        FakeStack stack;
        testing::ManualClock clock;
        GrantingRelay relay{c.mapped};
        auto got = gather(net, stack, relay.servers(), c.relay_only, 3s, clock);
        ASSERT_TRUE(got) << got.error();
        std::vector<K> kinds;
        for (const auto& candidate : *got) kinds.push_back(candidate.kind);
        EXPECT_EQ(kinds, c.kinds);
        for (const auto& candidate : *got) {
            EXPECT_EQ(candidate.base, net.local_address());
            if (candidate.kind == K::ServerReflexive) {
                EXPECT_EQ(candidate.address, elsewhere);
            } else if (candidate.kind == K::Relayed) {
                EXPECT_EQ(candidate.address, relay.relayed);
            }
        }
        EXPECT_EQ(stack.candidates, *got);
    }
}

TEST(Gather, DeadRelaysShareTheTimeAndNameEveryFailure) {
    auto net = open_net();
    FakeStack stack;
    testing::ManualClock clock;
    // Relays that take datagrams and never answer.
    UdpPeer first, second;
    UdpPeer outsider;
    std::optional<vd_base::Duration> second_reached;
    std::thread watch([&] {
        if (second.receive(10s)) second_reached = clock.elapsed();
        // A stranger's datagram during gathering is dropped, not taken as the relay's.
        outsider.send(stun_like, net.local_address());
    });
    const std::vector<IceServer> servers{
        {{"turn:[::1]:3478", "turn:" + first.address().to_string(), "turn:127.0.0.1:9?transport=tcp",
          "turn:" + second.address().to_string()},
         "user",
         "secret",
         {}}};

    auto got = gather(net, stack, servers, false, 3s, clock);
    watch.join();

    ASSERT_TRUE(got);
    EXPECT_EQ(got->size(), 1u);
    // Each relay that another follows has 950 ms, in which its Allocate goes out at 0, 250 and 750 ms; the last has the rest.
    const std::vector<vd_base::Duration> steps{250ms,  750ms,  950ms,  1200ms, 1700ms,
                                               1900ms, 2150ms, 2650ms, 3000ms};
    EXPECT_EQ(clock.steps, steps);
    EXPECT_EQ(second_reached, 1900ms);
    const auto want = fmt::format(
        "Vorn Cloud relay unavailable (cannot resolve [::1]:3478, Udp {}: no response, Tcp 127.0.0.1:9: no response, "
        "Udp {}: no response). Check outbound UDP 3478 or TLS 443.",
        first.address(), second.address());
    EXPECT_EQ(net.relay_error(), want);
    EXPECT_TRUE(stack.inputs.empty());
}

}  // namespace
}  // namespace vd_session::net
