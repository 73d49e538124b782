/*
 * Drives the TURN client without sockets or a real clock. Each test passes in the time, takes the
 * queued datagrams with `drain`, and feeds answers built from those very requests back through
 * `handle_input`. The tests go through the challenge and allocation, retransmission, refreshes,
 * permissions and channels, relayed data and the release. Expected times are exact, because they
 * follow from the instants the test supplies.
 */
#include "vd_turn/client.hpp"

#include "vd_testsupport/hex.hpp"
#include "turn_server_fake.hpp"

#include "vd_base/log.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>

namespace vd_turn::client {
namespace {

using namespace std::chrono_literals;
using namespace vd_turn::testing;
using vd_testsupport::bytes;
using vd_testsupport::hex;
using vd_testsupport::to_hex;
namespace attr = vd_stun::attr;
using vd_stun::Class;

const vd_net::SocketAddress server = *vd_net::SocketAddress::parse("192.0.2.10:3478");
const vd_net::SocketAddress relayed = *vd_net::SocketAddress::parse("192.0.2.10:50000");
const vd_net::SocketAddress mapped = *vd_net::SocketAddress::parse("198.51.100.7:41000");
const vd_net::SocketAddress peer = *vd_net::SocketAddress::parse("203.0.113.5:6000");
const vd_net::SocketAddress peer2 = *vd_net::SocketAddress::parse("203.0.113.6:6001");
// An arbitrary start; all other times are offsets from it.
const Instant t0 = Instant{} + 1h;

// Made from the same user and password the clients below are given, and from the realm that
// `challenge` sends. If one of them changes, the signed answers no longer verify.
const vd_stun::Key key = vd_stun::long_term_key("alice", "vorn.test", "s3cret");

// Turns an error answer into the 401 that carries what the client needs to sign its retry.
void challenge(Bytes& m, const char* nonce = "nonce-1") {
    add_error(m, 401, "Unauthorized");
    vd_stun::add_attribute(m, attr::realm, "vorn.test");
    vd_stun::add_attribute(m, attr::nonce, nonce);
}

// With `nullopt` the LIFETIME attribute is left out, which leaves the client to its default.
void granted(Bytes& m, std::optional<std::uint32_t> lifetime = 600) {
    vd_stun::add_xor_address(m, attr::xor_relayed_address, relayed);
    vd_stun::add_xor_address(m, attr::xor_mapped_address, mapped);
    if (lifetime) add_lifetime(m, *lifetime);
}

// A missing attribute reads as empty text, so a comparison with the expected value fails instead
// of crashing.
std::string text(const vd_stun::StunMessage& m, std::uint16_t type) { return vd_stun::text_attribute(m, type).value_or(""); }

struct Logged {
    vd_base::log::Level level;
    std::string message;
};

// Collects the client's log lines and offers two shortcuts: `challenged` stops at the signed
// Allocate request, and `allocated` goes on to a granted allocation whose lifetime is 600 s.
class TurnClientTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Refused permissions and channels are logged at Debug, and a test looks for those lines.
        vd_base::log::set_max_level(vd_base::log::Level::Debug);
        vd_base::log::set_sink([this](const vd_base::log::Record& r) {
            // Lines from other targets are left out, so `logged.back()` is the client's own latest
            // one.
            if (r.target == "vd_turn::client") logged.push_back({r.level, std::string{r.message}});
        });
    }
    // The sink holds `this`, so it must be gone before the fixture is.
    void TearDown() override { vd_base::log::set_sink({}); }

    // The first Allocate answered with a challenge; gives the authenticated retry.
    Bytes challenged(TurnClient& c, Instant now) {
        auto first = drain(c);
        // ASSERT can't be used in a function that returns a value; if nothing was sent, `at(0)`
        // throws instead of reading past the end.
        EXPECT_EQ(first.size(), 1u);
        c.handle_input(answer(first.at(0), Class::Error, [](Bytes& m) { challenge(m); }), now);
        auto second = drain(c);
        EXPECT_EQ(second.size(), 1u);
        return second.at(0);
    }

    TurnClient allocated(Instant now) {
        TurnClient c{server, "alice", "s3cret", now};
        auto request = challenged(c, now);
        // Signed with `key`, since the client checks the integrity of a success answer.
        c.handle_input(answer(request, Class::Success, [](Bytes& m) { granted(m); }, &key), now);
        EXPECT_TRUE(c.is_allocated()) << c.failure();
        return c;
    }

    std::vector<Logged> logged;
};

TEST_F(TurnClientTest, AllocatesAfterTheChallengeWithANewTransactionAndCredentials) {
    TurnClient c{server, "alice", "s3cret", t0};
    EXPECT_TRUE(c.is_allocating());
    auto first = drain(c);
    ASSERT_EQ(first.size(), 1u);
    auto m1 = read(first[0]);
    EXPECT_EQ(m1.method, vd_stun::method::allocate);
    EXPECT_EQ(m1.cls, Class::Request);
    // The first request has no credentials: just the transport and the lifetime.
    ASSERT_EQ(m1.attributes.size(), 2u);
    EXPECT_EQ(m1.attributes[0].type, attr::requested_transport);
    // 0x11 is 17, the protocol number of UDP, followed by three reserved bytes.
    EXPECT_EQ(to_hex({m1.attributes[0].value.begin(), m1.attributes[0].value.end()}), "11000000");
    EXPECT_EQ(vd_stun::lifetime(m1), 600u);

    c.handle_input(answer(first[0], Class::Error, [](Bytes& m) { challenge(m); }), t0);
    auto second = drain(c);
    ASSERT_EQ(second.size(), 1u);
    auto m2 = read(second[0]);
    // The signed retry is a new request, so it must not reuse the transaction ID the relay has
    // already answered.
    EXPECT_NE(m2.transaction_id, m1.transaction_id);
    std::vector<std::uint16_t> types;
    for (const auto& a : m2.attributes) types.push_back(a.type);
    // The order matters: MESSAGE-INTEGRITY covers what stands before it, so the credentials come
    // first.
    EXPECT_THAT(types, ::testing::ElementsAre(attr::requested_transport, attr::lifetime, attr::username, attr::realm,
                                              attr::nonce, attr::message_integrity));
    EXPECT_EQ(text(m2, attr::username), "alice");
    EXPECT_EQ(text(m2, attr::realm), "vorn.test");
    EXPECT_EQ(text(m2, attr::nonce), "nonce-1");
    EXPECT_TRUE(vd_stun::verify_integrity(m2, key));

    c.handle_input(answer(second[0], Class::Success, [](Bytes& m) { granted(m); }, &key), t0 + 10ms);
    EXPECT_TRUE(c.is_allocated());
    EXPECT_EQ(c.relayed_address(), relayed);
    EXPECT_EQ(c.mapped_address(), mapped);
    // Half of the granted 600 s, counted from when the answer came in and not from when the
    // request was sent.
    EXPECT_EQ(c.next_timeout(), t0 + 10ms + 300s);
    ASSERT_FALSE(logged.empty());
    EXPECT_EQ(logged.back().message,
              "turn: relayed Some(192.0.2.10:50000) via 192.0.2.10:3478 (we're Some(198.51.100.7:41000) to it)");
}

// Each scene: the answers the relay gives to the client's Allocate requests in turn.
TEST_F(TurnClientTest, AllocationOutcomes) {
    using Answer = std::function<Bytes(const Bytes&)>;
    // The code and reason are captured by copy, because the answer is built long after this call
    // has returned.
    auto error = [](std::uint16_t code, std::string reason) -> Answer {
        return [=](const Bytes& r) { return answer(r, Class::Error, [&](Bytes& m) { add_error(m, code, reason); }); };
    };
    Answer challenge401 = [](const Bytes& r) { return answer(r, Class::Error, [](Bytes& m) { challenge(m); }); };
    // Brings a new nonce but no realm, so the client has to keep the one from the challenge.
    Answer stale = [](const Bytes& r) {
        return answer(r, Class::Error, [](Bytes& m) {
            add_error(m, 438, "Stale Nonce");
            vd_stun::add_attribute(m, attr::nonce, "nonce-next");
        });
    };
    Answer grant = [](const Bytes& r) { return answer(r, Class::Success, [](Bytes& m) { granted(m); }, &key); };
    Answer grant_without_relayed = [](const Bytes& r) {
        return answer(r, Class::Success, [](Bytes& m) { vd_stun::add_xor_address(m, attr::xor_mapped_address, mapped); },
                      &key);
    };
    Answer no_nonce = [](const Bytes& r) {
        return answer(r, Class::Error, [](Bytes& m) {
            add_error(m, 401, "Unauthorized");
            vd_stun::add_attribute(m, attr::realm, "vorn.test");
        });
    };
    // The client reports such an answer as code 0 with an empty reason, hence the trailing space
    // in the expected text.
    Answer no_error_code = [](const Bytes& r) { return answer(r, Class::Error); };

    // The two stale-nonce rows mark the limit: after the challenge, three 438 answers are each met
    // with another try, while the fourth ends the allocation. A 401 in reply to a signed request
    // fails at once, since the credentials themselves were turned down.
    struct Case {
        const char* name;
        std::vector<Answer> answers;
        State state;
        std::string failure;
    } cases[] = {
        {"challenge then grant", {challenge401, grant}, State::Allocated, ""},
        {"a second 401 is a refusal", {challenge401, challenge401}, State::Failed, "relay refused: 401 Unauthorized"},
        {"401 without a nonce", {no_nonce}, State::Failed, "401 without realm or nonce"},
        {"refused outright", {error(403, "Forbidden")}, State::Failed, "relay refused: 403 Forbidden"},
        {"quota", {challenge401, error(486, "Allocation Quota Reached")}, State::Failed,
         "relay refused: 486 Allocation Quota Reached"},
        {"error without a code", {no_error_code}, State::Failed, "relay refused: 0 "},
        {"grant without a relayed address", {challenge401, grant_without_relayed}, State::Failed,
         "allocation without a relayed address"},
        {"stale nonces, then grant", {challenge401, stale, stale, stale, grant}, State::Allocated, ""},
        {"stale nonces without end", {challenge401, stale, stale, stale, stale}, State::Failed,
         "relay refused: 438 Stale Nonce"},
    };
    for (const auto& c : cases) {
        TurnClient client{server, "alice", "s3cret", t0};
        std::size_t used = 0;
        for (const auto& a : c.answers) {
            auto out = drain(client);
            // Each answer must have drawn exactly one new request before the next is given. All
            // happens at `t0`, so no retransmission can add to the count.
            ASSERT_EQ(out.size(), 1u) << c.name << " before answer " << used;
            client.handle_input(a(out[0]), t0);
            ++used;
        }
        // Neither outcome leaves a request behind; a refused client doesn't try once more.
        EXPECT_TRUE(drain(client).empty()) << c.name;
        EXPECT_EQ(client.state(), c.state) << c.name;
        EXPECT_EQ(client.failure(), c.failure) << c.name;
    }
}

TEST_F(TurnClientTest, StaleNonceKeepsRealmAndKey) {
    TurnClient c{server, "alice", "s3cret", t0};
    auto request = challenged(c, t0);
    c.handle_input(answer(request, Class::Error,
                          [](Bytes& m) {
                              add_error(m, 438, "Stale Nonce");
                              vd_stun::add_attribute(m, attr::nonce, "nonce-2");
                          }),
                   t0);
    auto retry = drain(c);
    ASSERT_EQ(retry.size(), 1u);
    auto m = read(retry[0]);
    EXPECT_NE(m.transaction_id, read(request).transaction_id);
    EXPECT_EQ(text(m, attr::nonce), "nonce-2");
    // The 438 answer had no realm, so this one can only come from the earlier challenge.
    EXPECT_EQ(text(m, attr::realm), "vorn.test");
    EXPECT_TRUE(vd_stun::verify_integrity(m, key));
}

TEST_F(TurnClientTest, GivesUpAfterSixSendsAndFifteenSeconds) {
    TurnClient c{server, "alice", "s3cret", t0};
    std::vector<Duration> sends;
    std::vector<Bytes> seen;
    Instant now = t0;
    // Jumps from one timer to the next, as an event loop would, and notes when datagrams come out.
    while (c.is_allocating()) {
        for (auto& d : drain(c)) {
            sends.push_back(now - t0);
            seen.push_back(std::move(d));
        }
        auto next = c.next_timeout();
        ASSERT_TRUE(next);
        now = *next;
        c.handle_timeout(now);
    }
    // The wait doubles after each send: 250, 500, 1000, 2000 and 4000 ms. The sixth send goes out
    // at 7750 ms and is given 8000 ms more, which makes 15750 ms.
    EXPECT_THAT(sends, ::testing::ElementsAre(0ms, 250ms, 750ms, 1750ms, 3750ms, 7750ms));
    for (const auto& d : seen) EXPECT_EQ(d, seen[0]);  // the stored bytes, not a rebuilt request
    EXPECT_EQ(now - t0, 15750ms);
    EXPECT_EQ(c.failure(), "no answer from the relay 192.0.2.10:3478");
    // A failed client has no timer left, so its owner has nothing more to wake for.
    EXPECT_EQ(c.next_timeout(), std::nullopt);
}

TEST_F(TurnClientTest, RefreshesAtHalfTheGrantedLifetime) {
    // The delay is half the lifetime in whole seconds, but at least 30 s. So 40 gives 30 and not
    // 20, 61 gives 30, 62 gives 31 and 3601 gives 1800. Without a lifetime 600 is assumed, which
    // gives 300.
    struct Case {
        std::optional<std::uint32_t> lifetime;
        Duration delay;
    } cases[] = {{600, 300s}, {40, 30s}, {60, 30s}, {61, 30s}, {62, 31s}, {3601, 1800s}, {std::nullopt, 300s}};
    for (const auto& k : cases) {
        TurnClient c{server, "alice", "s3cret", t0};
        auto request = challenged(c, t0);
        c.handle_input(answer(request, Class::Success, [&](Bytes& m) { granted(m, k.lifetime); }, &key), t0);
        ASSERT_TRUE(c.is_allocated());
        EXPECT_EQ(c.next_timeout(), t0 + k.delay) << k.lifetime.value_or(0);

        // One millisecond early must send nothing, which pins the timer from both sides.
        c.handle_timeout(t0 + k.delay - 1ms);
        EXPECT_TRUE(drain(c).empty());
        c.handle_timeout(t0 + k.delay);
        auto out = drain(c);
        ASSERT_EQ(out.size(), 1u);
        auto refresh = read(out[0]);
        EXPECT_EQ(refresh.method, vd_stun::method::refresh);
        EXPECT_EQ(vd_stun::lifetime(refresh), 600u);
        EXPECT_TRUE(vd_stun::verify_integrity(refresh, key));

        // The answer comes 50 ms after the request, so the next check can tell that the new period
        // starts with the answer.
        auto later = t0 + k.delay + 50ms;
        c.handle_input(answer(out[0], Class::Success, [](Bytes& m) { add_lifetime(m, 600); }, &key), later);
        EXPECT_EQ(c.next_timeout(), later + 300s);
    }
}

TEST_F(TurnClientTest, RefusedRefreshEndsTheAllocation) {
    auto c = allocated(t0);
    c.handle_timeout(t0 + 300s);
    auto out = drain(c);
    ASSERT_EQ(out.size(), 1u);
    c.handle_input(answer(out[0], Class::Error, [](Bytes& m) { add_error(m, 437, "Allocation Mismatch"); }), t0 + 300s);
    EXPECT_EQ(c.failure(), "relay refresh refused: 437 Allocation Mismatch");
    // Once the allocation has failed, payloads are dropped without a request or an indication.
    c.send_to(peer, bytes("x"), t0 + 301s);
    EXPECT_TRUE(drain(c).empty());
}

TEST_F(TurnClientTest, FirstSendGoesAsIndicationWhileThePeerIsBoundThenAsChannelData) {
    auto c = allocated(t0);
    auto now = t0 + 1s;
    c.send_to(peer, bytes("hello"), now);
    auto out = drain(c);
    // One payload brings three datagrams in a fixed order: the permission request, the channel
    // binding and the payload itself. Other tests rely on these positions too.
    ASSERT_EQ(out.size(), 3u);
    const auto permission_request = out[0];
    const auto bind_request = out[1];

    auto permission = read(permission_request);
    EXPECT_EQ(permission.method, vd_stun::method::create_permission);
    EXPECT_EQ(permission.cls, Class::Request);
    // A permission holds for an IP address whatever the port, so the port is sent as 0.
    EXPECT_EQ(vd_stun::xor_address_attribute(permission, attr::xor_peer_address), vd_net::SocketAddress(peer.ip(), 0));
    EXPECT_TRUE(vd_stun::verify_integrity(permission, key));

    auto bind = read(bind_request);
    EXPECT_EQ(bind.method, vd_stun::method::channel_bind);
    ASSERT_NE(bind.find(attr::channel_number), nullptr);
    auto number = bind.find(attr::channel_number)->value;
    // The first channel number, 0x4000, followed by two reserved zero bytes.
    EXPECT_EQ(to_hex({number.begin(), number.end()}), "40000000");
    EXPECT_EQ(vd_stun::xor_address_attribute(bind, attr::xor_peer_address), peer);
    EXPECT_TRUE(vd_stun::verify_integrity(bind, key));

    auto indication = read(out[2]);
    EXPECT_EQ(indication.method, vd_stun::method::send);
    EXPECT_EQ(indication.cls, Class::Indication);
    std::vector<std::uint16_t> types;
    for (const auto& a : indication.attributes) types.push_back(a.type);
    // The exact list also shows that an indication carries no credentials and no integrity.
    EXPECT_THAT(types, ::testing::ElementsAre(attr::xor_peer_address, attr::data));
    EXPECT_EQ(vd_stun::xor_address_attribute(indication, attr::xor_peer_address), peer);
    EXPECT_EQ(text(indication, attr::data), "hello");

    // Until the binding is confirmed, further payloads go as indications, with no new requests.
    c.send_to(peer, bytes("again"), now);
    out = drain(c);
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(read(out[0]).method, vd_stun::method::send);

    // Both requests are confirmed, and from here on payloads for this peer take the short form.
    c.handle_input(answer(permission_request, Class::Success, {}, &key), now);
    c.handle_input(answer(bind_request, Class::Success, {}, &key), now);
    c.send_to(peer, bytes("hello"), now);
    out = drain(c);
    ASSERT_EQ(out.size(), 1u);
    // Channel 0x4000, then length 5, then the payload: nine bytes in all.
    EXPECT_EQ(to_hex(out[0]), "40000005" + to_hex(bytes("hello")));  // no padding over UDP

    // Another peer gets the next number.
    c.send_to(peer2, bytes("hi"), now);
    out = drain(c);
    // `peer2` has another IP address, so it needs a permission of its own besides its channel.
    ASSERT_EQ(out.size(), 3u);
    number = read(out[1]).find(attr::channel_number)->value;
    EXPECT_EQ(to_hex({number.begin(), number.end()}), "40010000");
    // Payload bytes alone are counted, whichever way they went: 5 + 5 + 5 + 2.
    EXPECT_EQ(c.bytes_sent(), 17u);
}

TEST_F(TurnClientTest, KeepsPermissionsAndChannelsFresh) {
    auto c = allocated(t0);
    c.send_to(peer, bytes("x"), t0);
    auto out = drain(c);
    // `out[0]` asks for the permission and `out[1]` for the channel. Confirming both at `t0`
    // starts their refresh periods there.
    c.handle_input(answer(out[0], Class::Success, {}, &key), t0);
    c.handle_input(answer(out[1], Class::Success, {}, &key), t0);

    // The allocation every 300 s, the permission every 240 s, the channel every 540 s.
    struct Step {
        Duration at;
        std::vector<std::uint16_t> methods;
    } steps[] = {
        {239s, {}},
        {240s, {vd_stun::method::create_permission}},
        {300s, {vd_stun::method::refresh}},
        {480s, {vd_stun::method::create_permission}},
        {539s, {}},
        {540s, {vd_stun::method::channel_bind}},
        {600s, {vd_stun::method::refresh}},
        {720s, {}},  // the channel's refresh also renewed the peer's permission...
        {780s, {vd_stun::method::create_permission}},  // ...to 240 s after it
    };
    // Of the three timers, the permission's is the first to run out.
    EXPECT_EQ(c.next_timeout(), t0 + 240s);
    for (const auto& step : steps) {
        c.handle_timeout(t0 + step.at);
        std::vector<std::uint16_t> methods;
        for (const auto& d : drain(c)) {
            auto m = read(d);
            methods.push_back(m.method);
            EXPECT_TRUE(vd_stun::verify_integrity(m, key));
            if (m.method == vd_stun::method::channel_bind) {
                EXPECT_EQ(vd_stun::xor_address_attribute(m, attr::xor_peer_address), peer);
            }
            // Answered at once, so the retransmissions of this table stay out of the way.
            c.handle_input(answer(d, Class::Success, [](Bytes& a) { add_lifetime(a, 600); }, &key), t0 + step.at);
        }
        EXPECT_EQ(methods, step.methods) << (step.at / 1s);
    }
    // The allocation was refreshed at 600 s and is due 300 s later. That is before the permission
    // at 1020 s and the channel at 1080 s.
    EXPECT_EQ(c.next_timeout(), t0 + 900s);
}

TEST_F(TurnClientTest, RefusedPermissionOrChannelIsAskedForAgain) {
    auto c = allocated(t0);
    c.send_to(peer, bytes("x"), t0);
    auto out = drain(c);
    ASSERT_EQ(out.size(), 3u);
    c.handle_input(answer(out[0], Class::Error, [](Bytes& m) { add_error(m, 403, "Forbidden IP"); }), t0);
    c.handle_input(answer(out[1], Class::Error, [](Bytes& m) { add_error(m, 403, "Forbidden IP"); }), t0);
    // In contrast to a refused refresh, these refusals concern one peer and leave the allocation
    // as it is.
    EXPECT_TRUE(c.is_allocated());
    EXPECT_TRUE(std::any_of(logged.begin(), logged.end(), [](const Logged& l) {
        return l.level == vd_base::log::Level::Debug && l.message == "turn: permission for 203.0.113.5 refused: 403 Forbidden IP";
    }));
    EXPECT_TRUE(std::any_of(logged.begin(), logged.end(), [](const Logged& l) {
        return l.message == "turn: channel for 203.0.113.5:6000 refused: 403 Forbidden IP";
    }));

    // The refusals cleared the pending state, so the next payload asks for both again and still
    // goes out as an indication.
    c.send_to(peer, bytes("x"), t0 + 1s);
    out = drain(c);
    ASSERT_EQ(out.size(), 3u);
    EXPECT_EQ(read(out[0]).method, vd_stun::method::create_permission);
    auto number = read(out[1]).find(attr::channel_number)->value;
    // The refused 0x4000 is not offered again; the new attempt takes the next number.
    EXPECT_EQ(to_hex({number.begin(), number.end()}), "40010000");
    EXPECT_EQ(read(out[2]).method, vd_stun::method::send);
}

TEST_F(TurnClientTest, BindsNoChannelPast0x4FFF) {
    auto c = allocated(t0);
    // Channels 0x4000 to 0x4FFF make 0x1000 numbers. The peers share one IP address and differ by
    // port, 10000 to 14095, so each takes a channel while one permission serves them all.
    for (int i = 0; i < 0x1000; ++i) {
        c.send_to(vd_net::SocketAddress{peer.ip(), static_cast<std::uint16_t>(10000 + i)}, bytes("x"), t0);
    }
    auto out = drain(c);
    int binds = 0;
    std::vector<std::uint8_t> last;
    for (const auto& d : out) {
        auto m = read(d);
        if (m.method == vd_stun::method::channel_bind) {
            ++binds;
            auto v = m.find(attr::channel_number)->value;
            last.assign(v.begin(), v.end());
        }
    }
    EXPECT_EQ(binds, 0x1000);
    EXPECT_EQ(to_hex(last), "4fff0000");
    // Port 9 is a new peer, but the numbers are used up. Its payload still gets through as an
    // indication, without a binding.
    c.send_to(vd_net::SocketAddress{peer.ip(), 9}, bytes("x"), t0);
    out = drain(c);
    ASSERT_EQ(out.size(), 1u);  // the permission for that IP is already asked for
    EXPECT_EQ(read(out[0]).method, vd_stun::method::send);
}

TEST_F(TurnClientTest, HandsBackWhatPeersSend) {
    auto c = allocated(t0);
    c.send_to(peer, bytes("x"), t0);
    auto out = drain(c);
    // Confirms the binding, so that 0x4000 stands for `peer`. The permission request in `out[0]`
    // stays open, and its answer is the last row of the table: it must hand back nothing.
    c.handle_input(answer(out[1], Class::Success, {}, &key), t0);

    // Either attribute can be left out with `nullopt`, to build the incomplete indications below.
    auto data_indication = [](std::optional<vd_net::SocketAddress> from, std::optional<std::string> payload) {
        auto m = vd_stun::start_message(vd_stun::message_type(vd_stun::method::data, Class::Indication),
                                     vd_stun::random_transaction_id());
        if (from) vd_stun::add_xor_address(m, attr::xor_peer_address, *from);
        if (payload) vd_stun::add_attribute(m, attr::data, *payload);
        vd_stun::add_message_integrity(m, nullptr);
        return m;
    };
    // A row whose `from` is `nullopt` must hand back nothing. Empty ChannelData is different: it
    // comes back with its peer and no bytes. The header's length decides how much is payload, so a
    // padding byte after "abc" is ignored, while a length of 4 with three bytes present is
    // refused.
    struct Case {
        const char* name;
        Bytes datagram;
        std::optional<vd_net::SocketAddress> from;
        std::string payload;
    } cases[] = {
        {"ChannelData", hex("4000 0003 616263"), peer, "abc"},
        {"ChannelData with padding", hex("4000 0003 616263 00"), peer, "abc"},
        {"ChannelData of nothing", hex("4000 0000"), peer, ""},
        {"ChannelData on an unknown channel", hex("4001 0003 616263"), std::nullopt, ""},
        {"ChannelData cut short", hex("4000 0004 616263"), std::nullopt, ""},
        {"Data indication", data_indication(peer2, "defg"), peer2, "defg"},
        {"Data indication without DATA", data_indication(peer2, std::nullopt), std::nullopt, ""},
        {"Data indication without a peer", data_indication(std::nullopt, "defg"), std::nullopt, ""},
        {"not STUN", hex("8000 0000 0000"), std::nullopt, ""},
        {"an answer nobody asked for", answer(out[0], Class::Success, {}, &key), std::nullopt, ""},
    };
    std::uint64_t expected = 0;
    for (const auto& k : cases) {
        auto got = c.handle_input(k.datagram, t0);
        // This has to stop the test on a mismatch, because `k.from` is dereferenced next.
        ASSERT_EQ(got.has_value(), k.from.has_value()) << k.name;
        if (got) {
            EXPECT_EQ(got->peer, *k.from) << k.name;
            EXPECT_EQ(std::string(got->payload.begin(), got->payload.end()), k.payload) << k.name;
            expected += k.payload.size();
        }
    }
    // The counter covers the payloads handed back, 3 + 3 + 0 + 4 = 10 bytes, and nothing from the
    // refused datagrams.
    EXPECT_EQ(c.bytes_received(), expected);
}

TEST_F(TurnClientTest, IgnoresAnAnswerWithABadIntegrityAndKeepsRetransmitting) {
    TurnClient c{server, "alice", "s3cret", t0};
    auto request = challenged(c, t0);
    // Same user and realm but another password, so the message is well formed and fails on its
    // integrity alone.
    auto wrong = vd_stun::long_term_key("alice", "vorn.test", "guess");
    c.handle_input(answer(request, Class::Success, [](Bytes& m) { granted(m); }, &wrong), t0 + 10ms);
    // The bad answer must not settle the request either way, or a forged one could end the
    // allocation before the real one arrives.
    EXPECT_TRUE(c.is_allocating());
    ASSERT_FALSE(logged.empty());
    EXPECT_EQ(logged.back().level, vd_base::log::Level::Warn);
    EXPECT_EQ(logged.back().message, "turn: response with a bad MESSAGE-INTEGRITY from 192.0.2.10:3478; ignored");

    // Still counted from the send at `t0`: the ignored answer at 10 ms has not moved the
    // retransmission.
    EXPECT_EQ(c.next_timeout(), t0 + 250ms);
    c.handle_timeout(t0 + 250ms);
    auto again = drain(c);
    ASSERT_EQ(again.size(), 1u);
    EXPECT_EQ(again[0], request);

    // The retransmission kept its transaction ID, so an answer to the first copy is still
    // accepted.
    c.handle_input(answer(request, Class::Success, [](Bytes& m) { granted(m); }, &key), t0 + 300ms);
    EXPECT_TRUE(c.is_allocated());
}

// A payload whose length does not fit the 16-bit length fields would go out
// with a wrapped length, corrupting what the peer reads.
TEST_F(TurnClientTest, PayloadTooLongToFrameIsDropped) {
    auto c = allocated(t0);
    // 70000 would wrap to 4464 in 16 bits.
    c.send_to(peer, Bytes(70000, 0x11), t0);
    // The drop comes before everything else, so not even the permission and channel requests go
    // out.
    EXPECT_TRUE(drain(c).empty());
    EXPECT_EQ(c.bytes_sent(), 0u);
    // All three datagrams appear now, which shows that the dropped payload didn't mark the peer as
    // already asked for.
    c.send_to(peer, Bytes(1200, 0x11), t0);
    EXPECT_EQ(drain(c).size(), 3u);
}

TEST_F(TurnClientTest, ReleaseEndsRelayingAndLeavesNoTimerBehind) {
    auto c = allocated(t0);
    c.send_to(peer, bytes("x"), t0);
    for (const auto& d : drain(c)) c.handle_input(answer(d, Class::Success, {}, &key), t0);

    c.release(t0 + 1s);
    // The state changes at once, without waiting for the relay to confirm.
    EXPECT_EQ(c.failure(), "closed");
    auto out = drain(c);
    ASSERT_EQ(out.size(), 1u);
    auto refresh = read(out[0]);
    EXPECT_EQ(refresh.method, vd_stun::method::refresh);
    // A refresh with lifetime 0 is how TURN gives up an allocation.
    EXPECT_EQ(vd_stun::lifetime(refresh), 0u);
    EXPECT_TRUE(vd_stun::verify_integrity(refresh, key));

    c.send_to(peer, bytes("late"), t0 + 2s);
    EXPECT_TRUE(drain(c).empty());

    // A refused release keeps the failure text, and once it is answered no
    // timer is left that would be due for ever.
    c.handle_input(answer(out[0], Class::Error, [](Bytes& m) { add_error(m, 437, "Allocation Mismatch"); }), t0 + 2s);
    EXPECT_EQ(c.failure(), "closed");
    EXPECT_EQ(c.next_timeout(), std::nullopt);
    // Far beyond the allocation, permission and channel periods, so a refresh timer that survived
    // the release would show up here.
    c.handle_timeout(t0 + 1000s);
    EXPECT_TRUE(drain(c).empty());
}

}  // namespace
}  // namespace vd_turn::client
