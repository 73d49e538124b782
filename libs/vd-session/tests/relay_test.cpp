// The session network through a real TURN relay (coturn on loopback).

#include "vd_session/net.hpp"

#include "coturn.hpp"
#include "fake_stack.hpp"
#include "udp_peer.hpp"

#include "vd_net_test/test_ca.hpp"

#include <gtest/gtest.h>

namespace vd_session::net {
namespace {

using namespace std::chrono_literals;
using vd_e2e::Coturn;
using testing::FakeStack;
using testing::UdpPeer;
using vd_base::Clock;

const vd_net::IpAddress loopback = vd_net::IpAddress::v4(127, 0, 0, 1);

// Throws on failure because the gtest ASSERT macros cannot be used in a function that returns a
// value. The empty waker will do, since these cases call into the net from one thread.
SessionNet open_net() {
    auto net = SessionNet::open(loopback, NetWaker{});
    if (!net) throw std::runtime_error(net.error().message());
    return std::move(*net);
}

// One server entry with a STUN and a TURN address on the same port, sharing the credentials. The
// last field, an extra root certificate, stays empty as nothing here uses TLS.
std::vector<IceServer> servers(const Coturn& turn, std::string password = Coturn::password) {
    return {{{"stun:127.0.0.1:" + std::to_string(turn.port()), turn.url()}, Coturn::user, std::move(password), {}}};
}

TEST(Relay, AllocatesAndCarriesDatagramsBothWays) {
    Coturn turn;
    auto net = open_net();
    FakeStack stack;
    // The flag before the time limit is relay-only; false keeps the host candidate in the list,
    // ahead of the relayed one.
    auto got = gather(net, stack, servers(turn), false, 3s);
    ASSERT_TRUE(got) << got.error() << turn.output();
    ASSERT_EQ(got->size(), 2u) << "a relay that maps us to our own address gives no server-reflexive candidate";
    EXPECT_EQ((*got)[0].kind, LocalCandidate::Kind::Host);
    EXPECT_EQ((*got)[1].kind, LocalCandidate::Kind::Relayed);
    const auto relayed = (*got)[1].address;
    EXPECT_EQ(relayed.ip(), loopback);
    EXPECT_NE(relayed, net.local_address());
    // The base is the local socket the relayed address is reached through, so a relayed candidate
    // has an address and a base that differ.
    EXPECT_EQ((*got)[1].base, net.local_address());
    ASSERT_NE(net.relay_client(), nullptr);
    EXPECT_FALSE(net.relay_error());

    UdpPeer peer;
    const std::uint8_t out[] = {0x80, 0x60, 1, 2};
    send_datagram(net, Transmit{relayed, peer.address(), out});
    std::optional<UdpPeer::Got> arrived;
    // One send is not enough: TURN passes data to a peer only once a permission for it is in
    // place, and the relay's answers are handled inside `wait_input`. The peer is polled with 0 ms
    // so that the waiting is done by the net.
    for (int i = 0; i < 100 && !arrived; ++i) {
        ASSERT_TRUE(wait_input(net, stack, Clock::now() + 30s, 20ms));  // serves the relay's answers
        arrived = peer.receive(0ms);
    }
    ASSERT_TRUE(arrived) << turn.output();
    EXPECT_EQ(arrived->from, relayed);
    EXPECT_EQ(arrived->bytes, std::vector<std::uint8_t>(std::begin(out), std::end(out)));

    // The first byte is that of a DTLS handshake record, so the payload cannot be taken for a STUN
    // message on its way in.
    const std::string back = std::string(1, '\x16') + "dtls-like";
    // This has to follow the outgoing datagram: a relay drops what comes from a peer that has no
    // permission yet.
    peer.send(back, relayed);
    for (int i = 0; i < 100 && stack.inputs.empty(); ++i) ASSERT_TRUE(wait_input(net, stack, Clock::now() + 30s, 20ms));
    ASSERT_EQ(stack.inputs.size(), 1u);
    // The stack must see the peer as source and the relayed address as destination, as if the
    // relay were not there; otherwise it could not match the datagram to a candidate pair.
    EXPECT_EQ(stack.inputs[0].source, peer.address());
    EXPECT_EQ(stack.inputs[0].destination, relayed);
    EXPECT_EQ(std::string(stack.inputs[0].bytes.begin(), stack.inputs[0].bytes.end()), back);
    EXPECT_EQ(net.relayed_count(), 1u);
    EXPECT_EQ(net.direct_count(), 0u) << "the relay's own datagrams are not counted as direct";

    // The label follows the local side of the selected pair: the relayed address counts as relay,
    // the net's own address as direct. The bool is true for direct.
    net.set_selected_pair(std::pair{relayed, peer.address()});
    EXPECT_EQ(path_label(net), (std::pair{false, std::string{"Vorn Cloud relay"}}));
    net.set_selected_pair(std::pair{net.local_address(), peer.address()});
    EXPECT_EQ(path_label(net), (std::pair{true, std::string{"peer-to-peer"}}));
    EXPECT_EQ(no_path_message(net), "The relay answered but the host did not. Check the Agent\u2019s connection and retry.");
}

// Allocates through `url` relay-only, then carries one datagram each way
// between the relayed address and a peer; gives the path label of that pair.
std::optional<std::pair<bool, std::string>> relay_round_trip(const Coturn& turn, const std::string& url,
                                                             std::optional<std::string> ca = std::nullopt) {
    auto net = open_net();
    FakeStack stack;
    // The URL stands alone in the list and relay-only is set, so no other server or host candidate
    // can make the case pass.
    auto got = gather(net, stack, {{{url}, Coturn::user, Coturn::password, std::move(ca)}}, true, 3s);
    // EXPECT does not leave the function, so the next line returns nullopt by hand, which then
    // fails the caller's comparison with a label.
    EXPECT_TRUE(got) << (got ? "" : got.error()) << turn.output();
    if (!got || got->size() != 1) return std::nullopt;
    const auto relayed = (*got)[0].address;
    // TCP and TLS both reach the relay through a stream.
    EXPECT_NE(net.relay_stream(), nullptr);

    UdpPeer peer;
    const std::uint8_t out[] = {0x80, 0x60, 9};
    send_datagram(net, Transmit{relayed, peer.address(), out});
    std::optional<UdpPeer::Got> arrived;
    for (int i = 0; i < 200 && !arrived; ++i) {
        EXPECT_TRUE(wait_input(net, stack, Clock::now() + 30s, 20ms));
        arrived = peer.receive(0ms);
    }
    EXPECT_TRUE(arrived);
    peer.send(std::string(1, '\x17') + "back", relayed);
    for (int i = 0; i < 200 && stack.inputs.empty(); ++i) EXPECT_TRUE(wait_input(net, stack, Clock::now() + 30s, 20ms));
    EXPECT_EQ(stack.inputs.size(), 1u);
    net.set_selected_pair(std::pair{relayed, peer.address()});
    return path_label(net);
}

TEST(Relay, OverTcpThroughTheStreamBridge) {
    Coturn turn;
    EXPECT_EQ(relay_round_trip(turn, turn.url() + "?transport=tcp"),
              (std::pair{false, std::string{"Vorn Cloud relay (TCP)"}}));
}

TEST(Relay, OverTlsTrustingTheServersExtraRoot) {
    vd_net::testing::TestCa ca;
    const auto issued = ca.issue({"localhost"}, {"127.0.0.1"});
    Coturn turn{Coturn::Tls{issued.cert_pem, issued.key_pem}};
    EXPECT_EQ(relay_round_trip(turn, "turns:localhost:" + std::to_string(turn.tls_port()), ca.cert_pem()),
              (std::pair{false, std::string{"Vorn Cloud relay (TLS)"}}));
}

TEST(Relay, RelayOnlyGivesTheRelayCandidateAlone) {
    Coturn turn;
    auto net = open_net();
    FakeStack stack;
    auto got = gather(net, stack, servers(turn), true, 3s);
    ASSERT_TRUE(got) << got.error();
    ASSERT_EQ(got->size(), 1u);
    EXPECT_EQ((*got)[0].kind, LocalCandidate::Kind::Relayed);
    // The stack was given the same candidates that `gather` returned, so the host address did not
    // reach it by another way.
    EXPECT_EQ(stack.candidates, *got);
}

TEST(Relay, AWrongPasswordIsRecordedAndTheSessionGoesOnDirect) {
    Coturn turn;
    auto net = open_net();
    FakeStack stack;
    auto got = gather(net, stack, servers(turn, "wrong"), false, 3s);
    ASSERT_TRUE(got);
    // The one candidate left is the host's; a failed relay is noted in `relay_error` and does not
    // fail the gathering.
    EXPECT_EQ(got->size(), 1u);
    ASSERT_TRUE(net.relay_error());
    // The prefix stops after the 401, leaving open the words that follow it. `rfind(prefix, 0)`
    // being 0 means that the text starts with it.
    const auto prefix = fmt::format("Vorn Cloud relay unavailable (Udp 127.0.0.1:{}: relay refused: 401", turn.port());
    EXPECT_EQ(net.relay_error()->rfind(prefix, 0), 0u) << *net.relay_error();
    EXPECT_EQ(net.relay_client(), nullptr);

    // With relay-only there is no host candidate to fall back on, so the same refusal becomes the
    // error of `gather` itself.
    auto net2 = open_net();
    got = gather(net2, stack, servers(turn, "wrong"), true, 3s);
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error().rfind(prefix, 0), 0u) << got.error();
}

TEST(Relay, ADeadRelayFirstLeavesTimeForTheLiveOne) {
    Coturn turn;
    // A bound socket that never replies. A closed port could be reported as unreachable at once,
    // and the relay's share of the time would then not be used up.
    UdpPeer dead;
    auto net = open_net();
    FakeStack stack;
    std::vector<IceServer> list{{{"turn:" + dead.address().to_string()}, "x", "y", {}}};
    list.push_back(servers(turn)[0]);
    // A real relay answers in real time, so this one runs on the steady clock.
    const auto start = Clock::now();
    auto got = gather(net, stack, list, false, 3s);
    const auto took = Clock::now() - start;
    ASSERT_TRUE(got) << got.error() << turn.output();
    // The live relay answered within what the dead one left of the 3 s, however loaded the machine.
    EXPECT_EQ(got->back().kind, LocalCandidate::Kind::Relayed);
    // 940 and not 950 ms leaves 10 ms of slack for the timing.
    EXPECT_GE(took, 940ms) << "the dead one had its 950 ms first";
}

TEST(Relay, ARelayCandidateTheStackRefusesFailsGathering) {
    Coturn turn;
    auto net = open_net();
    FakeStack stack;
    stack.refuse_candidates = "unsupported";
    // The host candidate is still accepted, so the failure can come only from the relayed one,
    // after the allocation has worked.
    stack.refuse_kind = LocalCandidate::Kind::Relayed;
    auto got = gather(net, stack, servers(turn), false, 3s);
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error(), "relay candidate: unsupported");
    // The allocation is not kept once its candidate was refused.
    EXPECT_EQ(net.relay_client(), nullptr);
}

}  // namespace
}  // namespace vd_session::net
