// The TURN client against a real relay: coturn on loopback.

#include "coturn.hpp"
#include "relay_user.hpp"

#include "vd_base/log.hpp"
#include "vd_net_test/test_ca.hpp"

#include <gtest/gtest.h>

#include <mutex>

namespace vd_turn {
namespace {

using namespace std::chrono_literals;
using namespace vd_turn::testing;

const vd_net::SocketAddress any_loopback{vd_net::IpAddress::v4(127, 0, 0, 1), 0};

enum class Transport { Udp, Tcp, Tls };

std::string name_of(Transport t) { return t == Transport::Udp ? "Udp" : t == Transport::Tcp ? "Tcp" : "Tls"; }

// A user of the relay over the given transport; over TCP and TLS the client
// talks to a stream bridge, as the session's client does.
std::unique_ptr<RelayUser> join(const Coturn& turn, Transport t, const std::string& ca_pem = {},
                                const std::string& password = turn_password) {
    if (t == Transport::Udp) return std::make_unique<RelayUser>(any_loopback, turn.address(), turn_user, password);
    auto [fd, local] = RelayUser::bound_socket(any_loopback);
    auto relay = t == Transport::Tls ? turn.tls_address() : turn.address();
    std::optional<std::string> name, ca;
    if (t == Transport::Tls) {
        name = "localhost";
        ca = ca_pem;
    }
    auto stream = TurnStream::connect(local, relay, name, ca, vd_base::Clock::now() + 3s);
    if (!stream) throw std::runtime_error(stream.error().text);
    auto user = std::make_unique<RelayUser>(fd, local, stream->bridge_address(), turn_user, password);
    user->stream.emplace(std::move(*stream));
    return user;
}

// A certificate for the relay's TLS listener, from a CA made for the test.
struct RelayCertificate {
    vd_net::testing::TestCa ca;
    vd_net::testing::Issued issued = ca.issue({"localhost"}, {"127.0.0.1"});
    CoturnTls tls() const { return {issued.cert_pem, issued.key_pem}; }
};

// Sends from each user to the other until both have heard the other over a
// bound channel, as the session does with its first ICE checks.
void relay_both_ways(RelayUser& a, RelayUser& b) {
    int round = 0;
    auto heard = [&] {
        return a.channel_data_in > 0 && b.channel_data_in > 0 && a.channel_data_out > 0 && b.channel_data_out > 0 &&
               a.has_received(b.relayed(), "from b") &&
               b.has_received(a.relayed(), "from a");
    };
    auto end = vd_base::Clock::now() + 10s;
    while (!heard() && vd_base::Clock::now() < end) {
        if (round++ % 5 == 0) {
            a.send_to(b.relayed(), "from a");
            b.send_to(a.relayed(), "from b");
        }
        a.turn(5ms);
        b.turn(5ms);
    }
    EXPECT_TRUE(heard()) << "a heard " << a.received.size() << ", b heard " << b.received.size();
    EXPECT_GT(a.client().bytes_sent(), 0u);
    EXPECT_GT(b.client().bytes_received(), 0u);
}

class CoturnRelay : public ::testing::TestWithParam<Transport> {};

TEST_P(CoturnRelay, TwoClientsAllocatePermitBindAndRelayBothWays) {
    RelayCertificate cert;
    Coturn turn{{}, cert.tls()};
    auto a = join(turn, GetParam(), cert.ca.cert_pem());
    auto b = join(turn, GetParam(), cert.ca.cert_pem());
    ASSERT_TRUE(a->allocate()) << a->client().failure() << "\n" << turn.output();
    ASSERT_TRUE(b->allocate()) << b->client().failure();
    EXPECT_EQ(a->relayed().ip(), vd_net::IpAddress::v4(127, 0, 0, 1));
    EXPECT_NE(a->relayed(), b->relayed());
    if (GetParam() == Transport::Udp) {
        EXPECT_EQ(a->client().mapped_address(), a->local());
    }
    relay_both_ways(*a, *b);

    if (a->stream) {
        EXPECT_TRUE(a->stream->running());
    }

    // Releasing ends the allocation on the server (coturn frees it within a
    // second): the other side's data no longer arrives.
    a->client().release(a->now());
    EXPECT_EQ(a->client().failure(), "closed");
    auto run_both = [&](std::chrono::milliseconds span, bool send) {
        auto end = vd_base::Clock::now() + span;
        for (int i = 0; vd_base::Clock::now() < end; ++i) {
            if (send && i % 10 == 0) b->send_to(a->relayed(), "late");
            a->turn(5ms);
            b->turn(5ms);
        }
    };
    run_both(1500ms, false);
    a->received.clear();
    run_both(300ms, true);
    EXPECT_FALSE(a->has_received(b->relayed(), "late"));
}

INSTANTIATE_TEST_SUITE_P(Transports, CoturnRelay, ::testing::Values(Transport::Udp, Transport::Tcp, Transport::Tls),
                         [](const auto& info) { return name_of(info.param); });

TEST(Coturn, TlsRelayWithAnUnknownCertificateIsNeverReached) {
    RelayCertificate cert;
    Coturn turn{{}, cert.tls()};
    vd_net::testing::TestCa other{"Someone Else"};
    std::mutex m;
    std::vector<std::string> lines;
    vd_base::log::set_sink([&](const vd_base::log::Record& r) {
        std::lock_guard lock{m};
        if (r.target == "vd_turn::turn_stream") lines.emplace_back(r.message);
    });
    auto a = join(turn, Transport::Tls, other.cert_pem());
    auto ended = [&] { return !a->stream->running(); };
    EXPECT_TRUE(a->run_until(ended, 5s));
    EXPECT_TRUE(a->client().is_allocating());
    {
        std::lock_guard lock{m};
        ASSERT_EQ(lines.size(), 1u);
        EXPECT_TRUE(lines[0].starts_with(fmt::format("TURN stream to {} failed: certificate verify failed", turn.tls_address())))
            << lines[0];
    }
    vd_base::log::set_sink({});
}

TEST(Coturn, WrongPasswordIsRefused) {
    Coturn turn;
    RelayUser a{any_loopback, turn.address(), turn_user, "not-the-password"};
    EXPECT_FALSE(a.allocate());
    EXPECT_EQ(a.client().failure(), "relay refused: 401 Unauthorized");
}

TEST(Coturn, DeniedPeerGetsNoPermission) {
    Coturn turn{{"--denied-peer-ip=127.0.0.2"}};
    std::mutex m;
    std::vector<std::string> lines;
    vd_base::log::set_max_level(vd_base::log::Level::Debug);
    vd_base::log::set_sink([&](const vd_base::log::Record& r) {
        std::lock_guard lock{m};
        lines.emplace_back(r.message);
    });
    RelayUser a{any_loopback, turn.address(), turn_user, turn_password};
    ASSERT_TRUE(a.allocate()) << a.client().failure();
    a.send_to(vd_net::SocketAddress{vd_net::IpAddress::v4(127, 0, 0, 2), 9}, "x");
    auto refused = [&] {
        std::lock_guard lock{m};
        return std::find(lines.begin(), lines.end(), "turn: permission for 127.0.0.2 refused: 403 Forbidden IP") !=
               lines.end();
    };
    EXPECT_TRUE(a.run_until(refused, 5s)) << turn.output();
    EXPECT_TRUE(a.client().is_allocated());
    vd_base::log::set_sink({});
}

// coturn grants at most 3 s here. The client never refreshes sooner than 30 s
// after a grant, so its clock is moved ahead: the refreshes reach the server
// in real time, and only the refreshed allocation outlives its 3 s.
TEST(Coturn, RefreshKeepsAShortAllocationAlive) {
    Coturn turn{{"--max-allocate-lifetime=3"}};
    RelayUser kept{any_loopback, turn.address(), turn_user, turn_password};
    RelayUser lapsed{any_loopback, turn.address(), turn_user, turn_password};
    ASSERT_TRUE(kept.allocate()) << kept.client().failure();
    ASSERT_TRUE(lapsed.allocate()) << lapsed.client().failure();

    auto end = vd_base::Clock::now() + 4500ms;
    auto next_jump = vd_base::Clock::now();
    while (vd_base::Clock::now() < end) {
        if (vd_base::Clock::now() >= next_jump) {
            kept.skew += 30s;
            next_jump += 1s;
        }
        kept.turn(5ms);
        lapsed.turn(5ms);  // its own clock: no refresh due yet
    }
    EXPECT_TRUE(kept.client().is_allocated()) << kept.client().failure();

    // The lapsed allocation is gone on the server: its late refresh is refused.
    lapsed.skew += 30s;
    lapsed.run_until([&] { return !lapsed.client().is_allocated(); }, 5s);
    EXPECT_EQ(lapsed.client().failure(), "relay refresh refused: 437 Invalid allocation");

    // The kept one still relays.
    RelayUser peer{any_loopback, turn.address(), turn_user, turn_password};
    ASSERT_TRUE(peer.allocate());
    relay_both_ways(kept, peer);
}

}  // namespace
}  // namespace vd_turn
