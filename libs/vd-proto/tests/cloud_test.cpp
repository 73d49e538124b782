/*
 * Checks how broker messages, devices and accounts are written to JSON and read back, and how the
 * text for authentication is joined. The constants below are shared by the cases: a device or
 * account is kept both as a value and as the text it must produce. Writing is compared character
 * by character, so key order and spacing count as part of the format. Reading is tested mostly by
 * refusal, where one bad part makes the whole result empty.
 */
#include "vd_proto/cloud.hpp"

#include <gtest/gtest.h>

using namespace vd_proto::cloud;
using B = BrokerMessage;

namespace {

// Must stay above device_json, device and viewer: objects at namespace scope in one file are
// initialized in order, and all three copy this string.
const std::string key44 = "11qYAYKxCrfVS/7TyWQHOg7hcvPapiMlrwIaaPcHURo=";
// The exact text of `device` below, with keys in the order the writer emits them. Change both
// together, or the Peer cases fail.
const std::string device_json =
    R"({"id":"dev-1","name":"Desk","kind":"agent","key":")" + key44 + R"(","online":true,"last_seen":1718000000})";
const Device device{"dev-1", "Desk", Role::Agent, key44, true, 1718000000};
// Has no last_seen, so the Session text below ends its viewer object right after "online":false.
const Device viewer{"dev-2", "Laptop", Role::Viewer, key44, false, std::nullopt};
const Account account{"acc-1", "ann@example.com"};

}  // namespace

TEST(BrokerMessage, WritesEveryVariantTypeFirst) {
    struct Case {
        BrokerMessage message;
        std::string json;
    };
    // The values are carried, not judged: "not-a-mac" passes through Wake unchanged. An empty list
    // is still written as [], and quotes inside an error message are escaped.
    for (const auto& c : std::vector<Case>{
             {{B::Wake{{"aa:bb:cc:dd:ee:ff", "not-a-mac"}}}, R"({"type":"cloud.wake","macs":["aa:bb:cc:dd:ee:ff","not-a-mac"]})"},
             {{B::Wake{}}, R"({"type":"cloud.wake","macs":[]})"},
             {{B::Session{"s-1", viewer, account}},
              R"({"type":"cloud.session","session":"s-1","viewer":{"id":"dev-2","name":"Laptop","kind":"viewer","key":")" +
                  key44 + R"(","online":false},"account":{"id":"acc-1","email":"ann@example.com"}})"},
             {{B::Peer{"s-1", device}}, R"({"type":"cloud.peer","session":"s-1","device":)" + device_json + "}"},
             {{B::Auth{std::string(86, 'A') + "=="}}, R"({"type":"cloud.auth","sig":")" + std::string(86, 'A') + "==\"}"},
             {{B::Error{"device \"x\" is offline"}}, R"({"type":"cloud.error","message":"device \"x\" is offline"})"},
         }) {
        EXPECT_EQ(c.message.to_json(), c.json);
        // A refused text gives an empty optional, which never equals a message, so this also
        // checks that the text was accepted.
        EXPECT_EQ(B::sniff(c.json), c.message) << c.json;
    }
}

TEST(BrokerMessage, SniffTakesOnlyWholeBrokerMessages) {
    // Without braces, so that cases can put the type before or after these fields.
    const std::string peer_fields = R"("session":"s-1","device":)" + device_json;
    struct Case {
        std::string text;
        std::optional<BrokerMessage> message;
    };
    // Keys may come in any order and unknown keys are skipped, but a repeated key, a missing or
    // wrongly typed field, or anything except whitespace after the object refuses the text.
    // Several refused cases carry "\"cloud." in a spare field x: the raw text then holds the
    // marker, so the refusal has to come from the tag itself and not from the search for the
    // marker.
    for (const auto& c : std::vector<Case>{
             {"", std::nullopt},
             {"\"cloud", std::nullopt},
             {"\"cloud.", std::nullopt},
             {"{\"type\":\"cloud.auth\",\"sig\":\"s\"}", B{B::Auth{"s"}}},
             {"{\"sig\":\"s\",\"type\":\"cloud.auth\"}", B{B::Auth{"s"}}},
             {"{" + peer_fields + ",\"type\":\"cloud.peer\"}", B{B::Peer{"s-1", device}}},
             {"{\"type\":\"cloud.peer\"," + peer_fields + ",\"extra\":{\"a\":[1]}}", B{B::Peer{"s-1", device}}},
             // The tag decodes right but the raw text holds no marker.
             {R"({"type":"\u0063loud.auth","sig":"s"})", std::nullopt},
             {R"({"type":"\"cloud.auth","sig":"s"})", std::nullopt},
             // The marker inside a signalling text's string: read, refused by its tag.
             {R"({"type":"offer","sdp":"a=x-note:\"cloud.auth\""})", std::nullopt},
             {R"({"type":"ice","candidate":"\"cloud.peer"})", std::nullopt},
             {R"({"type":"cloud.other","sig":"s"})", std::nullopt},
             {R"({"type":"Cloud.auth","sig":"s","x":"\"cloud."})", std::nullopt},
             {R"({"type":"cloud.session","session":"s","viewer":)" + device_json + "}", std::nullopt},
             {R"({"type":"cloud.auth","sig":"s","type":"cloud.auth"})", std::nullopt},
             {R"({"sig":"s","x":"\"cloud."})", std::nullopt},
             {R"({"type":null,"sig":"s","x":"\"cloud."})", std::nullopt},
             {R"({"type":"cloud.auth","sig":null})", std::nullopt},
             {R"({"type":"cloud.auth","sig":1})", std::nullopt},
             {R"({"type":"cloud.auth"})", std::nullopt},
             {R"({"type":"cloud.wake","macs":"aa"})", std::nullopt},
             {R"({"type":"cloud.wake","macs":[1]})", std::nullopt},
             {R"({"type":"cloud.error","message":"m"})" "\n  \r\t", B{B::Error{"m"}}},
             {R"({"type":"cloud.error","message":"m"}x)", std::nullopt},
             {R"({"type":"cloud.error","message":"m"}{})", std::nullopt},
             {R"(["cloud.auth","s"])", std::nullopt},
             {R"("cloud.auth")", std::nullopt},
             {R"({"type":"cloud.auth","sig":"not base64!"})", B{B::Auth{"not base64!"}}},
         }) {
        EXPECT_EQ(B::sniff(c.text), c.message) << c.text;
    }
}

TEST(BrokerMessage, ReadsDevicesByTheirRules) {
    // Puts the device text inside an otherwise valid peer message, so only the device can decide
    // whether the message is read.
    auto peer = [](const std::string& device_text) {
        return B::sniff(R"({"type":"cloud.peer","session":"s","device":)" + device_text + "}");
    };
    // std::get throws if the message holds another variant; the fixed "cloud.peer" tag makes Peer
    // the one expected here.
    auto device_of = [&](const std::string& device_text) -> std::optional<Device> {
        auto m = peer(device_text);
        if (!m) return std::nullopt;
        return std::get<B::Peer>(m->message).device;
    };
    // Left without its closing brace, so each case can append more fields and then close the
    // object.
    const std::string head = R"({"id":"d","name":"n","kind":"viewer","key":"k")";
    const Device plain{"d", "n", Role::Viewer, "k", false, std::nullopt};
    // A missing online reads as false, and a missing last_seen reads the same as an explicit null.
    EXPECT_EQ(device_of(head + "}"), plain);
    EXPECT_EQ(device_of(head + R"(,"last_seen":null})"), plain);
    // 18446744073709551615 is the largest 64-bit unsigned value and must survive exactly; the
    // refused list below holds the next number up.
    EXPECT_EQ(device_of(head + R"(,"online":true,"last_seen":18446744073709551615,"os":"x"})"),
              (Device{"d", "n", Role::Viewer, "k", true, 18446744073709551615u}));
    // Each text breaks one rule. A second kind is refused even with the same value, role names are
    // case-sensitive, online may be absent but not null, and last_seen must be written as a whole
    // number, so 1.0 fails. The array form is refused too, unlike for HostInfo.
    for (const std::string& bad : {
             head + R"(,"kind":"viewer"})",
             std::string(R"({"id":"d","name":"n","kind":"Agent","key":"k"})"),
             std::string(R"({"id":"d","name":"n","kind":"admin","key":"k"})"),
             std::string(R"({"id":"d","name":"n","key":"k"})"),
             std::string(R"({"id":"d","name":"n","kind":"agent"})"),
             head + R"(,"online":null})",
             head + R"(,"online":"true"})",
             head + R"(,"last_seen":-1})",
             head + R"(,"last_seen":1.0})",
             head + R"(,"last_seen":18446744073709551616})",
             std::string(R"(["d","n","viewer","k"])"),
         }) {
        // Checked nested and alone: a bad device must refuse the peer message around it as well as
        // its own read.
        EXPECT_EQ(peer(bad), std::nullopt) << bad;
        EXPECT_FALSE(Device::from_json(bad)) << bad;
    }
    // A device without `last_seen` is written without the key.
    EXPECT_EQ(plain.to_json(), R"({"id":"d","name":"n","kind":"viewer","key":"k","online":false})");
    EXPECT_EQ(account.to_json(), R"({"id":"acc-1","email":"ann@example.com"})");
    EXPECT_EQ(Account::from_json(R"({"email":"e","id":"i","plan":"free"})"), (Account{"i", "e"}));
    EXPECT_FALSE(Account::from_json(R"({"id":"i"})"));
    EXPECT_FALSE(Account::from_json(R"({"id":"i","email":"e","id":"j"})"));
}

TEST(AuthText, JoinsTheValuesAsGiven) {
    // Four parts are joined by three newlines, with none added at the end; the last newline here
    // belongs to the SDP value itself.
    EXPECT_EQ(auth_text("s-1", "answer", "v=0\r\no=- 1 1 IN IP4 0.0.0.0\r\n"),
              "vorn-cloud-auth-v1\ns-1\nanswer\nv=0\r\no=- 1 1 IN IP4 0.0.0.0\r\n");
    // An empty value still keeps its place, which leaves an empty line between the prefix and
    // "offer".
    EXPECT_EQ(auth_text("", "offer", "v=0"), "vorn-cloud-auth-v1\n\noffer\nv=0");
    // Nothing is trimmed or escaped: the newline inside " s\n" is followed by the joining one,
    // giving two in a row, and the quote stays bare.
    EXPECT_EQ(auth_text(" s\n", "kind\"", ""), "vorn-cloud-auth-v1\n s\n\nkind\"\n");
}
