// Dialling a computer of the account: the device list's answers, the relay
// servers left on the connection, and a whole guarded connection through the
// fake service's broker, whose agent signs with a key of its own and checks
// our answer.

#include "env.hpp"
#include "fake_cloud.hpp"

#include "vd_cloud/cloud.hpp"
#include "vd_cloud/dial.hpp"

#include "vd_base/log.hpp"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <numeric>

using namespace std::chrono_literals;

namespace vd_cloud {
namespace {

using test::answer;
using test::FakeCloud;
using test::ScopedEnv;
using vd_proto::signal::SignalMessage;
using vd_signal::SignalError;

// The agent's key: seed 0, 1, ..., 31.
constexpr std::string_view kHostSeedHex = "000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f";
// This is the public half of the seed above, in Base64. The device list and the broker's plan both
// carry it through kStudio, so seed and key must change together or the offer's signature no
// longer matches the listed device.
constexpr std::string_view kHostKey = "A6EHv/POEL4dcN0Y50vAmWfk1jCbpQ1fHdyGZBJVMbg=";
// The device list and the broker's plan share this one record, so the peer the broker names is
// exactly the device that was dialled. The doubled braces are fmt's escape for literal ones.
const std::string kStudio =
    fmt::format(R"({{"id":"dev-1","name":"Studio","kind":"agent","key":"{}","online":true}})", kHostKey);

// A lone "[" has size 1, so a size above 1 means an element is already there and a comma is due.
// An empty list gives "[]".
std::string devices_json(std::initializer_list<std::string> devices) {
    std::string out = "[";
    for (const auto& d : devices) out += (out.size() > 1 ? "," : "") + d;
    return out + "]";
}

// Each test gets a new key and an empty set of pins. tmp is declared before pins because the pins'
// path is taken from it, and members are initialised in order of declaration.
struct DialTest : ::testing::Test {
    vd_testsupport::TempDir tmp{"vd-dial"};
    ScopedEnv env;
    // The key is random for each test. plan() hands its public half to the fake, which is how the
    // fake can check an answer signed here.
    std::shared_ptr<const SigningKey> key = std::make_shared<const SigningKey>(SigningKey::generate());
    std::shared_ptr<store::SharedPins> pins =
        std::make_shared<store::SharedPins>(store::Pins{tmp.path() / "pins.json", {}});
    // A value inherited from the shell that runs the tests would change relay_only(), so the
    // variable is unset first. env puts it back when the test ends.
    DialTest() { env.set("VD_CLOUD_RELAY_ONLY", std::nullopt); }

    // The prefix is appended to the origin, so "/a" makes the client ask for /a/v1/devices. That
    // lets one fake hold a different answer for each case. Key and pins are shared pointers, so
    // every Cloud made in a test works on the same ones.
    Cloud cloud(const FakeCloud& fake, std::string_view prefix = "") {
        return Cloud{api::Client{fake.origin() + std::string{prefix}, "tok-1"}, key, pins};
    }
    // The broker's plan: the agent's device, its key, and what it does.
    std::string plan(std::string actions) const {
        // The device and the actions go in unquoted, as raw JSON, so the caller must pass a
        // complete JSON array of actions.
        return fmt::format(R"({{"session":"s-1","seed_hex":"{}","viewer_key":"{}","device":{},"actions":{}}})",
                           kHostSeedHex, key->public_base64(), kStudio, actions);
    }
};

// The two kinds of error are told apart here: a rejected sign-in, a missing account or an unknown
// id is refused, while a 503 or an offline computer is a handshake error.
TEST_F(DialTest, the_device_list_decides_before_the_broker_is_asked) {
    struct Case {
        std::string prefix;
        std::string route;  // the answer to GET {prefix}/v1/devices
        std::string id;
        SignalError want;
    };
    auto route = [](std::string prefix, int status, std::string body) {
        return answer("GET", prefix + "/v1/devices", status, body);
    };
    // This record carries a key but is of kind viewer and has no online field. Case /d still
    // expects "isn't in your account" and not "is offline", so the kind has to be judged before
    // the online state.
    const std::string viewer = fmt::format(R"({{"id":"v-1","name":"Laptop","kind":"viewer","key":"{}"}})", kHostKey);
    // The online field is left out on purpose: a device without it counts as offline, as case /g
    // expects.
    const std::string offline = fmt::format(R"({{"id":"dev-2","name":"Attic","kind":"agent","key":"{}"}})", kHostKey);
    // Ids are compared exactly. The empty id of /e matches nothing, and the trailing space in /f
    // makes "dev-1 " a different id from "dev-1".
    const std::vector<Case> cases{
        {"/a", route("/a", 401, R"({"error":"token expired"})"), "dev-1",
         SignalError::refused("signed out of Vorn Cloud: token expired")},
        {"/b", route("/b", 404, R"({"error":"no account"})"), "dev-1", SignalError::refused("no account")},
        {"/c", route("/c", 503, R"({"error":"down"})"), "dev-1", SignalError::handshake("Vorn Cloud said 503: down")},
        {"/d", route("/d", 200, devices_json({kStudio, viewer})), "v-1",
         SignalError::refused("that computer isn't in your Vorn Cloud account")},
        {"/e", route("/e", 200, devices_json({kStudio})), "", SignalError::refused("that computer isn't in your Vorn Cloud account")},
        {"/f", route("/f", 200, devices_json({kStudio})), "dev-1 ", SignalError::refused("that computer isn't in your Vorn Cloud account")},
        {"/g", route("/g", 200, devices_json({offline})), "dev-2", SignalError::handshake("Attic is offline")},
    };
    // All answers are joined into one array before the fake starts, because the script is passed
    // to its process as an argument.
    std::string script = "[";
    for (const auto& c : cases) script += (script.size() > 1 ? "," : "") + c.route;
    FakeCloud fake{script + "]"};
    for (const auto& c : cases) {
        // The assertion has to be fatal, since error() may only be read when the result holds no
        // connection.
        auto dialled = dial::dial(cloud(fake, c.prefix), c.id, 5s);
        ASSERT_FALSE(dialled) << c.prefix;
        EXPECT_EQ(dialled.error(), c.want) << c.prefix;
    }
    // The loop compares error values; this checks the text a user sees, where display() puts the
    // kind of error in front of the message.
    auto offline_shown = SignalError::handshake("Attic is offline").display();
    EXPECT_EQ(offline_shown, "signaling handshake: Attic is offline");
    // Any other recorded path, such as /v1/ice, fails here: a dial that the list turns down must
    // stop at the list.
    for (const auto& r : fake.requests()) EXPECT_TRUE(r.path.ends_with("/v1/devices")) << r.path;
}

// Only the exact values "1" and "true" switch relay-only on; "TRUE", "yes" and an unset variable
// leave it off. The setting also depends on whether the relay servers could be fetched.
TEST_F(DialTest, relay_servers_and_relay_only_on_the_connection) {
    // The second server has no username or credential and must still be counted, which is why the
    // cases with this body expect two servers.
    const std::string turn =
        R"({"servers":[{"urls":["turn:127.0.0.1:3478"],"username":"u","credential":"c"},{"urls":["turns:relay.example:5349"]}],"ttl":600})";
    struct Case {
        std::string prefix;
        int ice_status;
        std::string ice_body;
        std::optional<std::string> relay_only;
        std::size_t servers;
        bool want_relay_only;
        bool warned;
    };
    // Compare /f with /g. When the ICE request fails, the dial still succeeds, but without servers
    // and with relay-only turned off, and it warns. When the request succeeds with an empty list,
    // relay-only stays on and nothing is logged.
    const std::vector<Case> cases{
        {"/a", 200, turn, "1", 2, true, false},
        {"/b", 200, turn, "true", 2, true, false},
        {"/c", 200, turn, "TRUE", 2, false, false},
        {"/d", 200, turn, "yes", 2, false, false},
        {"/e", 200, turn, std::nullopt, 2, false, false},
        {"/f", 500, R"({"error":"no relay"})", "1", 0, false, true},
        {"/g", 200, R"({"servers":[],"ttl":1})", "true", 0, true, false},
    };
    std::string script = "[";
    for (const auto& c : cases) {
        script += (script.size() > 1 ? "," : "") + answer("GET", c.prefix + "/v1/devices", 200, devices_json({kStudio}));
        script += "," + answer("GET", c.prefix + "/v1/ice", c.ice_status, c.ice_body);
    }
    // One plan serves all seven dials. It sends neither a peer nor an offer, so dial() has to
    // return without waiting for either.
    FakeCloud fake{script + "]", 0, plan(R"([{"wait_close":true}])")};
    for (const auto& c : cases) {
        // The variable is set again for every case, and nullopt unsets it, so /e doesn't inherit
        // the "yes" of /d.
        env.set("VD_CLOUD_RELAY_ONLY", c.relay_only);
        std::vector<std::string> warnings;
        // The sink is global and holds a reference to this iteration's vector, so it must be gone
        // before the vector is.
        vd_base::log::set_sink([&](const vd_base::log::Record& r) {
            if (r.level == vd_base::log::Level::Warn) warnings.emplace_back(r.message);
        });
        auto dialled = dial::dial(cloud(fake, c.prefix), "dev-1", 5s);
        // The sink is cleared before the first ASSERT, which leaves the test on failure and would
        // otherwise leave the sink pointing at a destroyed vector.
        vd_base::log::set_sink({});
        ASSERT_TRUE(dialled) << c.prefix << ": " << dialled.error().display();
        EXPECT_EQ(dialled->ice_servers().size(), c.servers) << c.prefix;
        EXPECT_EQ(dialled->relay_only(), c.want_relay_only) << c.prefix;
        EXPECT_TRUE(dialled->has_filter());
        if (c.warned) {
            // This one is fatal because the next lines index both warnings.
            ASSERT_EQ(warnings.size(), 2u) << c.prefix;
            EXPECT_EQ(warnings[0], "cloud: no relay for this session (Vorn Cloud said 500: no relay); peer-to-peer only");
            EXPECT_TRUE(warnings[1].starts_with("cloud: VD_CLOUD_RELAY_ONLY is set")) << warnings[1];
        } else {
            EXPECT_EQ(warnings, std::vector<std::string>{}) << c.prefix;
        }
        if (c.servers == 2) {
            EXPECT_EQ(dialled->ice_servers()[0].username, "u");
        }
    }
    // The fake is a separate process, so its line about the broker may arrive after dial() has
    // returned.
    ASSERT_TRUE(fake.wait_for("BROKER", 5s));
    // The broker is asked for the id as given, with the connector's token.
    auto broker = fake.output();
    // Both searches match the fake's printed JSON literally, including the space after each colon
    // and comma.
    EXPECT_NE(broker.find(R"("path": "/a/v1/connect/dev-1")"), std::string::npos) << broker;
    EXPECT_NE(broker.find(R"(["Authorization", "Bearer tok-1"])"), std::string::npos) << broker;
}

// Waits for the next message, up to 100 rounds of 100 ms, so about ten seconds. A receive has
// three outcomes: an error, which is returned at once, an empty optional, which means nothing has
// come yet, and a message.
std::expected<SignalMessage, SignalError> next(vd_signal::SignalConnection& c) {
    for (int i = 0; i < 100; ++i) {
        auto m = c.recv_timeout(100ms);
        if (!m) return std::unexpected(m.error());
        if (*m) return std::move(**m);
    }
    // Silence is reported as an io error, so it can't be mistaken for one of the refusals a test
    // expects.
    return std::unexpected(SignalError::io("nothing came"));
}

// The offer and the candidate behind it are delivered only once the agent's signature has been
// checked, and in the order they were sent. The answer then goes the other way, and the fake
// checks its signature against the viewer key in the plan.
TEST_F(DialTest, a_guarded_session_with_an_agent_that_signs_and_checks) {
    const std::string script = "[" + answer("GET", "/v1/devices", 200, devices_json({kStudio})) + "," +
                               answer("GET", "/v1/ice", 200, R"({"servers":[],"ttl":1})") + "]";
    const std::string candidate = R"({"type":"ice","candidate":"candidate:1 1 udp 1 127.0.0.1 9 typ host"})";
    // In the raw string \r\n stays as JSON escapes, which the fake's parser turns into the real
    // line breaks compared below. to_text() quotes the candidate, because "then" takes a list of
    // texts and not of objects.
    FakeCloud fake{script, 0,
                   plan(fmt::format(R"([{{"peer":true}},{{"offer":"v=0\r\ns=host\r\n","then":[{}]}},{{"expect_answer":true}},{{"wait_close":true}}])",
                                    vd_base::json::to_text(candidate)))};
    auto c = dial::dial(cloud(fake), "dev-1", 5s);
    ASSERT_TRUE(c) << c.error().display();
    auto offer = next(*c);
    ASSERT_TRUE(offer) << offer.error().display();
    EXPECT_EQ(*offer, SignalMessage{SignalMessage::Offer{"v=0\r\ns=host\r\n"}});
    auto ice = next(*c);
    ASSERT_TRUE(ice) << ice.error().display();
    EXPECT_EQ(ice->type(), "ice");
    ASSERT_TRUE(c->send(SignalMessage{SignalMessage::Answer{"v=0\r\ns=viewer\r\n"}}));
    EXPECT_TRUE(fake.wait_for("ANSWER GOOD", 5s)) << fake.output();
    // The accepted key is now pinned under the device's id. at() throws if no pin was made, which
    // also fails the test.
    EXPECT_EQ(pins->pins.map().at("dev-1"), kHostKey);
}

// The dial itself succeeds in every case. The refusal arrives as the result of the first receive,
// so no message may be delivered before it, and the connection is closed afterwards.
TEST_F(DialTest, refusals_of_the_guard_end_the_connection) {
    const std::string script = "[" + answer("GET", "/v1/devices", 200, devices_json({kStudio})) + "," +
                               answer("GET", "/v1/ice", 200, R"({"servers":[],"ttl":1})") + "]";
    // Each of the 300 entries is a JSON string holding a candidate message, hence the escaped
    // inner quotes.
    std::string flood;
    for (int i = 0; i < 300; ++i)
        flood += (i ? "," : "") + std::string{R"("{\"type\":\"ice\",\"candidate\":\"candidate:1 1 udp 1 10.0.0.1 9 typ host\"}")"};
    // The third case sends its offer in array form, so a guard that knew only the object form
    // would let it through unsigned.
    const std::pair<std::string, std::string> cases[] = {
        {R"([{"peer":true},{"offer":"v=0","sign":"other-session"},{"wait_close":true}])",
         "Studio's offer isn't signed by its device key; refusing"},
        {R"([{"offer":"v=0","sign":"none"},{"wait_close":true}])", "offer before the broker said who sent it"},
        {R"([{"peer":true},{"text":"[\"offer\",\"v=0\"]"},{"text":"{\"type\":\"cloud.auth\",\"sig\":\"AAAA\"}"},{"wait_close":true}])",
         "Studio's offer isn't signed by its device key; refusing"},
        {R"([{"peer":true},{"peer_session":"s-2"},{"wait_close":true}])", "the broker switched sessions"},
        // More behind the offer than the connection keeps back: refused, not
        // trimmed to what fits and then let through once the signature checks out.
        {R"([{"peer":true},{"offer":"v=0","then":[)" + flood + R"(]},{"wait_close":true}])",
         "too much waiting for Studio's signature"},
    };
    // A fake has one plan, so each case starts its own. The pins carry over between cases, which
    // changes nothing because every plan presents the same key for dev-1.
    for (const auto& [actions, refusal] : cases) {
        FakeCloud fake{script, 0, plan(actions)};
        auto c = dial::dial(cloud(fake), "dev-1", 5s);
        ASSERT_TRUE(c) << c.error().display();
        auto m = next(*c);
        ASSERT_FALSE(m) << actions << " delivered " << m->to_json();
        EXPECT_EQ(m.error(), SignalError::refused(refusal)) << actions;
        EXPECT_TRUE(c->closed());
    }
}

}  // namespace
}  // namespace vd_cloud
