// The session guard, fed texts as the broker relays them: the order a viewer
// sees, each refusal, descriptions in every form the session's reader takes,
// pins, and signatures checked against fixed vectors made with another
// Ed25519 implementation.

#include "vd_cloud/guard.hpp"

#include "vd_testsupport/temp_dir.hpp"

#include "vd_base/log.hpp"

#include <gtest/gtest.h>

#include <numeric>

namespace vd_cloud::guard {
namespace {

using vd_proto::cloud::BrokerMessage;
using vd_proto::signal::SignalMessage;
using K = vd_signal::FilterVerdict::Kind;

// With counting, the bytes run up from first, so seed_of(0, true) is 0, 1, ..., 31. Without it all
// 32 bytes are first.
std::array<std::uint8_t, 32> seed_of(std::uint8_t first, bool counting) {
    std::array<std::uint8_t, 32> s{};
    if (counting) {
        std::iota(s.begin(), s.end(), first);
    } else {
        s.fill(first);
    }
    return s;
}

// Made with PyNaCl: the host's key (seed 0, 1, ..., 31) over an offer, the
// viewer's (seed 7 repeated) over an answer, both for session "sess-1".
constexpr std::string_view kHostKey = "A6EHv/POEL4dcN0Y50vAmWfk1jCbpQ1fHdyGZBJVMbg=";
// The signature covers these exact bytes, so changing even a line ending here makes kOfferSig
// fail.
constexpr std::string_view kOfferSdp = "v=0\r\no=- 1 1 IN IP4 127.0.0.1\r\ns=-\r\n";
constexpr std::string_view kOfferSig =
    "M1/7GGDzgIEGaCzfSOkTvZMY62VRfxH+PokG3ckU+zU1EbhZxv10TYmUJ+JgcqA4nJl+WoSwFMT55qvZBb4ABQ==";
constexpr std::string_view kViewerKey = "6kpsY+KcUgq+9VB7Ey7F+ZVHdq6+vnuSQh7qaRRG0iw=";
constexpr std::string_view kAnswerSdp = "v=0\r\ns=answer\r\n";
constexpr std::string_view kAnswerSig =
    "8u3oy0ESgal9s6+A41UOmYsYSY5umttJGSqkp4CEDvOjEd63W27PqSzgPn8DBTKZfA5Uw0DjhexYlS+NEP/rBQ==";

// This is the device the guard expects. Passing another key gives the same computer with a changed
// key.
Device host(std::string key = std::string{kHostKey}) { return Device{"dev-1", "Studio", Role::Agent, key, true, {}}; }

std::string peer_text(const Device& d, std::string session = "sess-1") {
    return BrokerMessage{BrokerMessage::Peer{std::move(session), d}}.to_json();
}
std::string auth(std::string_view sig) { return BrokerMessage{BrokerMessage::Auth{std::string{sig}}}.to_json(); }
std::string offer(std::string_view sdp = kOfferSdp) { return SignalMessage{SignalMessage::Offer{std::string{sdp}}}.to_json(); }
const std::string kCandidate = R"({"type":"ice","candidate":"candidate:1 1 udp 1 127.0.0.1 9 typ host"})";

// The viewer's seed is fixed, and Ed25519 signatures are deterministic, so an answer's signature
// can be compared with a stored one.
struct GuardTest : ::testing::Test {
    vd_testsupport::TempDir tmp{"vd-guard"};
    std::shared_ptr<store::SharedPins> pins =
        std::make_shared<store::SharedPins>(store::Pins{tmp.path() / "pins.json", {}});
    std::shared_ptr<const SigningKey> viewer_key =
        std::make_shared<const SigningKey>(SigningKey::from_seed(seed_of(7, false)));

    // Every guard starts without a session, but all guards of a test share the same pins.
    Guard make(Limits limits = {}) { return Guard{host(), Role::Viewer, viewer_key, pins, limits}; }
};

// The refusal is empty by default, so run() also checks that a verdict other than Reject carries
// no text.
struct Step {
    std::string text;
    K kind;
    std::string refusal = {};
};

// The texts go to one guard in order, since each verdict depends on what came before. A mismatch
// doesn't stop the run, and the step number in the message tells which text it was.
void run(Guard& g, const std::vector<Step>& steps, const std::string& name) {
    for (std::size_t i = 0; i < steps.size(); ++i) {
        auto v = g.incoming(steps[i].text);
        EXPECT_EQ(v.kind, steps[i].kind) << name << " step " << i << ": " << steps[i].text;
        EXPECT_EQ(v.text, steps[i].refusal) << name << " step " << i;
    }
}

TEST_F(GuardTest, sequences_of_a_viewer_connection) {
    // This is a well-formed signature, but the viewer made it over the answer. The case therefore
    // fails in the check itself, unlike the "%%%" case, which isn't even Base64.
    const std::string wrong_sig = std::string(kAnswerSig);
    struct Case {
        std::string name;
        std::vector<Step> steps;
    };
    // The first case shows the whole life of a connection. The broker's own messages are dropped.
    // From the offer on, every text is held, even one that isn't JSON, until a good signature
    // releases them, and after that texts pass. A signature counts once: after a release a new
    // offer is held again and needs its own. Repeating the peer with the same session is accepted,
    // but another session id is refused.
    const std::vector<Case> cases{
        {"normal order",
         {{R"({"type":"cloud.wake","macs":["aa:bb:cc:dd:ee:ff"]})", K::Drop},
          {peer_text(host()), K::Drop},
          {offer(), K::Hold},
          {kCandidate, K::Hold},
          {"not json", K::Hold},
          {auth(kOfferSig), K::Release},
          {kCandidate, K::Pass},
          {R"({"type":"answer","sdp":"v=0"})", K::Pass}}},
        {"signature before the offer", {{peer_text(host()), K::Drop}, {auth(kOfferSig), K::Reject, "a signature with nothing to sign"}}},
        {"offer before the peer", {{offer(), K::Reject, "offer before the broker said who sent it"}}},
        {"array-form offer before the peer",
         {{R"(["offer",")" "v=0" R"("])", K::Reject, "offer before the broker said who sent it"}}},
        {"array-form offer is held and checked",
         {{peer_text(host()), K::Drop}, {R"(["offer","v=0"])", K::Hold},
          {auth(kOfferSig), K::Reject, "Studio's offer isn't signed by its device key; refusing"}}},
        {"escaped key reads as an offer",
         {{peer_text(host()), K::Drop}, {R"({"typ\u0065":"offer","sdp":"x"})", K::Hold}}},
        {"offer without sdp is held", {{peer_text(host()), K::Drop}, {R"({"type":"offer"})", K::Hold}}},
        {"signature over the right sdp in another session",
         {{peer_text(host(), "sess-2"), K::Drop}, {offer(), K::Hold},
          {auth(kOfferSig), K::Reject, "Studio's offer isn't signed by its device key; refusing"}}},
        {"a forged signature", {{peer_text(host()), K::Drop}, {offer(), K::Hold}, {auth(wrong_sig), K::Reject, "Studio's offer isn't signed by its device key; refusing"}}},
        {"a signature that is not Base64", {{peer_text(host()), K::Drop}, {offer(), K::Hold}, {auth("%%%"), K::Reject, "Studio's offer isn't signed by its device key; refusing"}}},
        {"a second offer while one is held",
         {{peer_text(host()), K::Drop}, {offer(), K::Hold}, {offer("v=0 other"), K::Reject, "a second offer before the first was signed"}}},
        {"a new offer after release needs its own signature",
         {{peer_text(host()), K::Drop}, {offer(), K::Hold}, {auth(kOfferSig), K::Release}, {offer(), K::Hold}, {auth(kOfferSig), K::Release}, {auth(kOfferSig), K::Reject, "a signature with nothing to sign"}}},
        {"the broker switched sessions",
         {{peer_text(host()), K::Drop}, {peer_text(host()), K::Drop}, {peer_text(host(), "sess-2"), K::Reject, "the broker switched sessions"}}},
        {"the session record is not the session",
         {{peer_text(host()), K::Drop},
          {R"({"type":"cloud.session","session":"sess-9","viewer":{"id":"v","name":"L","kind":"viewer","key":"k"},"account":{"id":"a","email":"e"}})", K::Drop},
          {offer(), K::Hold}, {auth(kOfferSig), K::Release}}},
        {"a session id with a line feed",
         {{peer_text(host(), "sess-1\noffer"), K::Reject, "the broker's session id has a line break; refusing"}}},
        {"another device",
         {{peer_text(Device{"dev-2", "Attic", Role::Agent, std::string{kHostKey}, true, {}}), K::Reject, "Vorn Cloud connected us to Attic (dev-2), not Studio"}}},
        {"another key",
         {{peer_text(host(std::string{kViewerKey})), K::Reject, "Vorn Cloud connected us to Studio (dev-1), not Studio"}}},
        {"a viewer with the dialled id and key",
         {{peer_text(Device{"dev-1", "Studio", Role::Viewer, std::string{kHostKey}, true, {}}), K::Reject, "Vorn Cloud connected us to Studio (dev-1), not Studio"}}},
        {"the broker's error", {{R"({"type":"cloud.error","message":"the computer went away"})", K::Reject, "the computer went away"}}},
        {"a plain text that mentions the marker", {{R"({"type":"stats","message":"\"cloud.peer"})", K::Pass}}},
        {"the host's answer passes unchecked", {{R"({"type":"answer","sdp":"v=0"})", K::Pass}}},
    };
    // Each case has a new guard, but the pins stay. The case with another key is still refused as
    // the wrong device and not as a changed key, so the peer is compared with the dialled device
    // before its pin is looked at.
    for (const auto& c : cases) {
        auto g = make();
        run(g, c.steps, c.name);
    }
}

// Without a dialled device there is nothing to compare a peer with, so even a well-formed one is
// refused.
TEST_F(GuardTest, no_dialled_device_refuses_every_peer) {
    Guard g{std::nullopt, Role::Viewer, viewer_key, pins};
    run(g, {{peer_text(host()), K::Reject, "unexpected peer"}}, "no expected");
}

// Both limits are tested apart, each time with the other set too high to matter.
TEST_F(GuardTest, the_held_queue_is_capped) {
    auto g = make(Limits{.held_texts = 3, .held_bytes = 1 << 20});
    // The offer counts too: with room for three texts, the offer and two candidates fit and the
    // third candidate is refused.
    run(g, {{peer_text(host()), K::Drop}, {offer(), K::Hold}, {kCandidate, K::Hold}, {kCandidate, K::Hold},
            {kCandidate, K::Reject, "too much waiting for Studio's signature"}}, "count");
    // The offer fits in 200 bytes, but the 300 spaces are too long even by themselves. Going over
    // the limit rejects the connection; the text is not just left out.
    auto h = make(Limits{.held_texts = 100, .held_bytes = 200});
    run(h, {{peer_text(host()), K::Drop}, {offer(), K::Hold}, {std::string(300, ' '), K::Reject, "too much waiting for Studio's signature"}}, "bytes");
}

// outgoing() returns the extra texts that go with a message, here the signature alone and not the
// answer. The session id is part of what is signed, so before the broker has named the peer there
// is only an error.
TEST_F(GuardTest, the_answer_is_signed_with_the_viewer_key) {
    auto g = make();
    SignalMessage answer{SignalMessage::Answer{std::string{kAnswerSdp}}};
    EXPECT_EQ(g.outgoing(answer), std::unexpected(std::string{"no cloud session yet"}));
    ASSERT_EQ(g.incoming(peer_text(host())).kind, K::Drop);
    EXPECT_EQ(g.outgoing(answer), (std::vector<std::string>{auth(kAnswerSig)}));
    const SignalMessage others[] = {SignalMessage{SignalMessage::Offer{"v=0"}},
                                    SignalMessage{SignalMessage::Ice{"candidate:1", "0", 0}},
                                    SignalMessage{SignalMessage::Bye{}}};
    // Only an answer is signed by a viewer. Other messages give an empty list, which is a success
    // and not an error.
    for (const auto& m : others) EXPECT_EQ(g.outgoing(m), std::vector<std::string>{}) << m.to_json();
    EXPECT_EQ(viewer_key->public_base64(), kViewerKey);
}

// The signed text binds the session, the kind of description and the SDP. One added space, or
// "answer" in place of "offer", is enough to make the same signature fail.
TEST(SignedText, fixed_vectors_check_both_ways) {
    auto host_key = SigningKey::from_seed(seed_of(0, true));
    auto text = vd_proto::cloud::auth_text("sess-1", "offer", kOfferSdp);
    EXPECT_EQ(host_key.public_base64(), kHostKey);
    EXPECT_EQ(host_key.sign(text), kOfferSig);
    EXPECT_TRUE(verify(kHostKey, text, kOfferSig));
    EXPECT_FALSE(verify(kHostKey, text + " ", kOfferSig));
    EXPECT_FALSE(verify(kHostKey, vd_proto::cloud::auth_text("sess-1", "answer", kOfferSdp), kOfferSig));
    EXPECT_TRUE(verify(kViewerKey, vd_proto::cloud::auth_text("sess-1", "answer", kAnswerSdp), kAnswerSig));
}

// The second guard meets the key the first one pinned and accepts it without pinning again, so
// exactly one log line is expected.
TEST_F(GuardTest, pins_the_first_key_and_refuses_a_changed_one) {
    std::vector<std::string> infos;
    vd_base::log::set_sink([&](const vd_base::log::Record& r) {
        if (r.level == vd_base::log::Level::Info) infos.emplace_back(r.message);
    });
    {
        auto g = make();
        EXPECT_EQ(g.incoming(peer_text(host())).kind, K::Drop);
        auto again = make();
        EXPECT_EQ(again.incoming(peer_text(host())).kind, K::Drop);
    }
    // The account now lists the same id with a new key.
    Guard changed{host(std::string{kViewerKey}), Role::Viewer, viewer_key, pins};
    // The dialled device and the peer both carry the new key, so they agree with each other. Only
    // the pin from the earlier connection can refuse this.
    auto v = changed.incoming(peer_text(host(std::string{kViewerKey})));
    // The sink refers to the local vector, so it is removed before the test ends.
    vd_base::log::set_sink({});
    EXPECT_EQ(v.kind, K::Reject);
    EXPECT_EQ(v.text, "Studio's key changed since this computer last connected to it; refusing (remove the device in "
                      "Vorn Cloud and sign its agent in again if that's expected)");
    EXPECT_EQ(infos, std::vector<std::string>{"cloud: pinned Studio's key"});
    // The refusal must not replace the pin: the map still holds the first key.
    EXPECT_EQ(store::read_pins_text(R"({"dev-1":")" + std::string{kHostKey} + R"("})").value(), pins->pins.map());
}

// nullopt means the text is no offer, while an empty string means an offer without an SDP. The two
// must stay distinct, because the guard has to hold the second kind too.
TEST(ReadDescription, takes_what_the_session_reader_takes) {
    const std::pair<std::string, std::optional<std::string>> cases[] = {
        {R"({"type":"offer","sdp":"v=0"})", "v=0"},
        {R"(["offer","v=0"])", "v=0"},
        {R"({"typ\u0065":"offer","sdp":"v=0"})", "v=0"},
        {R"({"type":"offer"})", ""},
        {R"({"type":"answer","sdp":"v=0"})", std::nullopt},
        {R"({"type":"Offer","sdp":"v=0"})", std::nullopt},
        {R"({"type":"offer","sdp":"v=0"} x)", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& [text, sdp] : cases) {
        EXPECT_EQ(read_description(text, "offer"), sdp) << text;
        // Whatever it reads as an offer, the connection delivers as one.
        auto m = SignalMessage::from_json(text);
        // The two readers must agree in both directions. A text that only the connection took for
        // an offer would get past the guard without a signature.
        EXPECT_EQ(sdp.has_value(), m.has_value() && m->type() == "offer") << text;
    }
}

}  // namespace
}  // namespace vd_cloud::guard
