/*
 * Checks the JSON form of signalling messages in both directions: messages written to exact text,
 * texts read into a typed kind or refused with a position, and names mapped to features and
 * microphone states. Text enters through from_json, which gives a message or an error, and to_json
 * writes a message back. A text whose type is unknown, or known but without a field that kind
 * needs, is expected to be kept as Other rather than refused. The tests share no state and can run
 * in any order.
 */
#include "vd_proto/signal.hpp"

#include <gtest/gtest.h>

using namespace vd_proto::signal;
using M = SignalMessage;

namespace {

// Only the type is set and the rest stays at its defaults, so an expected
// Other{fields_of("offer")} also says that no further field was read.
SignalFields fields_of(std::string type) {
    SignalFields f;
    f.type = std::move(type);
    return f;
}

// A failed parse is recorded without stopping the test, and Bye is handed back so that the
// caller's loop goes on to its next case. Where Bye is also the expected message, the comparison
// then passes, but the recorded failure still fails the test.
M read_ok(std::string_view text) {
    auto m = M::from_json(text);
    EXPECT_TRUE(m) << text << ": " << (m ? "" : m.error().text());
    return m ? *m : M{M::Bye{}};
}

}  // namespace

// The comparison is on the whole string, so key order and left-out keys count too. An absent
// optional is omitted, never written as null, while an empty string is written: Welcome{"", "",
// nullopt} gives host and user as "" and no mic. The SDP of the first offer holds a real CR and
// LF, which must come out as the escapes \r\n.
TEST(SignalMessage, WritesEveryKindByteForByte) {
    Features two;
    // Set in an order other than the expected output (sound, view, display-privacy): the written
    // order must not depend on the order of the calls.
    two.set(Feature::View).set(Feature::Sound).set(Feature::DisplayPrivacy);
    struct Case {
        M message;
        std::string json;
    };
    for (const auto& c : std::vector<Case>{
             {{M::Welcome{"desk", "ann", MicState::Ready}}, R"({"type":"welcome","host":"desk","user":"ann","mic":"ready"})"},
             {{M::Welcome{"", "", std::nullopt}}, R"({"type":"welcome","host":"","user":""})"},
             {{M::Offer{"v=0\r\n"}}, R"({"type":"offer","sdp":"v=0\r\n"})"},
             {{M::Answer{"v=0"}}, R"({"type":"answer","sdp":"v=0"})"},
             {{M::Ice{"candidate:1 1 udp 1 127.0.0.1 9 typ host", "0", 0}},
              R"({"type":"ice","candidate":"candidate:1 1 udp 1 127.0.0.1 9 typ host","sdpMid":"0","sdpMLineIndex":0})"},
             {{M::Ice{"c", std::nullopt, std::nullopt}}, R"({"type":"ice","candidate":"c"})"},
             {{M::Ice{"c", std::nullopt, -1}}, R"({"type":"ice","candidate":"c","sdpMLineIndex":-1})"},
             {{M::Path{true, "relay"}}, R"({"type":"path","direct":true,"via":"relay"})"},
             {{M::Stats{"rtt 4 ms"}}, R"({"type":"stats","message":"rtt 4 ms"})"},
             {{M::Mic{MicState::Listening}}, R"({"type":"mic","mic":"listening"})"},
             {{M::HostFeatures{two}}, R"({"type":"features","features":["sound","view","display-privacy"]})"},
             {{M::HostFeatures{}}, R"({"type":"features","features":[]})"},
             {{M::Displays{{{1, "A", 1920, 1080, true}, {2, "B", 800, 600, false}}, 2}},
              R"({"type":"displays","displays":[{"id":1,"name":"A","w":1920,"h":1080,"main":true},)"
              R"({"id":2,"name":"B","w":800,"h":600,"main":false}],"display":2})"},
             {{M::Display{4294967295u}}, R"({"type":"display","display":4294967295})"},
             {{M::View{1280, 720}}, R"({"type":"view","w":1280,"h":720})"},
             {{M::VirtualDisplay{}}, R"({"type":"virtual-display"})"},
             {{M::VirtualDisplay{std::nullopt, true, std::nullopt}}, R"({"type":"virtual-display","takeover":true})"},
             {{M::VirtualDisplay{7, false, "made"}}, R"({"type":"virtual-display","message":"made","display":7})"},
             {{M::Sound{false}}, R"({"type":"sound","on":false})"},
             {{M::Curtain{true, std::nullopt}}, R"({"type":"curtain","on":true})"},
             {{M::Curtain{false, "locked"}}, R"({"type":"curtain","message":"locked","on":false})"},
             {{M::Error{"busy"}}, R"({"type":"error","message":"busy"})"},
             {{M::Bye{}}, R"({"type":"bye"})"},
             {{M::Other{[] {
                  auto f = fields_of("later");
                  // A false that was set is written for Other, whereas VirtualDisplay{7, false,
                  // "made"} above leaves takeover out.
                  f.takeover = false;
                  f.sdp = "s";
                  f.w = 5;
                  return f;
              }()}},
              R"({"type":"later","sdp":"s","w":5,"takeover":false})"},
         }) {
        EXPECT_EQ(c.message.to_json(), c.json);
        // Reading back compares only the type; the next test compares field values.
        EXPECT_EQ(c.message.type(), read_ok(c.json).type());
    }
}

TEST(SignalMessage, ReadsIntoTheKindTheTypeNames) {
    // Builds the expected Other for a case: `set` receives the fields by reference and fills in
    // what the text carried besides its type.
    auto with = [](std::string type, auto set) {
        auto f = fields_of(std::move(type));
        set(f);
        return M{M::Other{f}};
    };
    struct Case {
        std::string json;
        M message;
    };
    for (const auto& c : std::vector<Case>{
             {R"({"type":"offer"})", {M::Other{fields_of("offer")}}},
             {R"({"type":"Offer","sdp":"v=0"})", with("Offer", [](auto& f) { f.sdp = "v=0"; })},
             {R"({"type":"offer","sdp":"v=0","candidate":"c"})", {M::Offer{"v=0"}}},
             {R"({"type":"error"})", {M::Error{"host error"}}},
             {R"({"type":"welcome","mic":"muted"})", {M::Welcome{"", "", std::nullopt}}},
             {R"({"type":"welcome","host":"h","mic":"idle"})", {M::Welcome{"h", "", MicState::Idle}}},
             {R"({"type":"mic","mic":"muted"})", with("mic", [](auto& f) { f.mic = "muted"; })},
             {R"({"type":"mic"})", {M::Other{fields_of("mic")}}},
             {R"({"type":"features","features":["sound","nope","sound"]})",
              {M::HostFeatures{Features{}.set(Feature::Sound)}}},
             {R"({"type":"features"})", {M::HostFeatures{}}},
             {R"({"type":"displays","displays":[{"id":1,"name":"A","w":1920,"h":1080}]})",
              {M::Displays{{{1, "A", 1920, 1080, false}}, 0}}},
             {R"({"type":"displays","display":3,"displays":[[1,"A",2,3],[4,"B",5,6,true]]})",
              {M::Displays{{{1, "A", 2, 3, false}, {4, "B", 5, 6, true}}, 3}}},
             {R"({"type":"displays"})", {M::Other{fields_of("displays")}}},
             {R"({"type":"display"})", {M::Other{fields_of("display")}}},
             {R"({"type":"view","w":1})", with("view", [](auto& f) { f.w = 1; })},
             {R"({"type":"sound"})", {M::Other{fields_of("sound")}}},
             {R"({"type":"curtain","message":"m"})", with("curtain", [](auto& f) { f.message = "m"; })},
             {R"({"type":"virtual-display","display":null,"takeover":false})", {M::VirtualDisplay{}}},
             {R"({"type":"path"})", {M::Path{false, ""}}},
             {R"({"type":"stats"})", {M::Stats{""}}},
             {R"({"type":"ice","candidate":"c","sdpMid":null})", {M::Ice{"c", std::nullopt, std::nullopt}}},
             {R"({"type":"ice","candidate":"c","sdpMLineIndex":-1})", {M::Ice{"c", std::nullopt, -1}}},
             {R"({"type":"ice","candidate":"c","x":{"y":[1,2,{}]}})", {M::Ice{"c", std::nullopt, std::nullopt}}},
             {R"({"type":"ice","sdpMid":"0"})", with("ice", [](auto& f) { f.sdp_mid = "0"; })},
             {R"(["answer","v=0"])", {M::Answer{"v=0"}}},
             {R"(["bye"])", {M::Bye{}}},
             {R"(["view",null,null,null,null,null,null,null,null,null,null,null,null,null,640,480,null,null])",
              {M::View{640, 480}}},
             {" \r\n\t{\"type\":\"bye\"} \r\n\t", {M::Bye{}}},
             {R"({"type":"bye","type2":1,"TYPE":"x"})", {M::Bye{}}},
             {R"({"type":"\u0062ye"})", {M::Bye{}}},
         }) {
        EXPECT_EQ(read_ok(c.json), c.message) << c.json;
    }
}

// A missing field is tolerated, but a wrong JSON type, a repeated key (even if its first value was
// null), text after the message or an array that is too long is not. Integers must be written
// without fraction or exponent and fit their field: 4294967296 is one past the unsigned 32-bit
// maximum, 2147483648 and -2147483649 lie just outside the signed range. In a display entry, main
// may be left out but not be null.
TEST(SignalMessage, RefusesTextsThatBreakTheReadingRules) {
    for (const std::string text : {
             R"({"type":"ice","type":"ice"})",
             R"({"type":"ice","candidate":null,"candidate":"c"})",
             R"({"type":"bye"}{"type":"bye"})",
             R"({"type":"bye"} x)",
             R"({"sdp":"v=0"})",
             R"({"type":null})",
             R"({"type":1})",
             R"([])",
             R"([null])",
             R"(["a",null,null,null,null,null,null,null,null,null,null,null,null,null,null,null,null,null,null])",
             R"("bye")",
             R"(null)",
             R"({"type":"display","display":1.0})",
             R"({"type":"display","display":1e2})",
             R"({"type":"display","display":-1})",
             R"({"type":"display","display":4294967296})",
             R"({"type":"ice","candidate":"c","sdpMLineIndex":2147483648})",
             R"({"type":"ice","candidate":"c","sdpMLineIndex":-2147483649})",
             R"({"type":"path","direct":"true"})",
             R"({"type":"sound","on":1})",
             R"({"type":"features","features":"sound"})",
             R"({"type":"features","features":["sound",1]})",
             R"({"type":"features","features":[null]})",
             R"({"type":"displays","displays":{}})",
             R"({"type":"displays","displays":[{"id":1,"name":"A","w":1,"h":1,"main":null}]})",
             R"({"type":"displays","displays":[{"id":1,"name":"A","w":1}]})",
             R"({"type":"displays","displays":[{"id":1,"name":"A","w":1,"h":1,"id":2}]})",
             R"({"type":"displays","displays":[[1,"A",1]]})",
             R"({"type":"displays","displays":[[1,"A",1,1,true,0]]})",
             R"({"type":"displays","displays":[[1,"A",1,1,null]]})",
             R"({"type":"offer","sdp":5})",
         }) {
        auto m = M::from_json(text);
        EXPECT_FALSE(m) << text;
        // The check above does not stop the test, and error() may be read only when there is no
        // value.
        if (!m) {
            // The texts contain no line break, so the line is fixed at 1; the column varies and is
            // not checked.
            EXPECT_NE(m.error().text().find(" at line 1, column "), std::string::npos) << m.error().text();
        }
    }
}

TEST(SignalMessage, OtherKeepsItsFieldsAndDropsUnknownKeys) {
    // Keys come in a different order than they are written, and display is 0 to show that a zero
    // that was present is not treated as absent.
    auto m = read_ok(R"({"w":5,"unknown":{"a":[1]},"sdp":"s","type":"custom","display":0,"on":true})");
    // Stops the test here, since the checks below are meant for Other.
    ASSERT_TRUE(std::holds_alternative<M::Other>(m.kind));
    EXPECT_EQ(m.type(), "custom");
    EXPECT_EQ(m.to_json(), R"({"type":"custom","sdp":"s","display":0,"w":5,"on":true})");
    // A received "displays" object is written back with its keys in declared order.
    auto displays = read_ok(R"({"display":1,"displays":[],"type":"displays"})");
    EXPECT_EQ(displays.to_json(), R"({"type":"displays","displays":[],"display":1})");
}

TEST(SignalMessage, FeatureNamesAndMicStates) {
    // Listed in the order names() returns, so a change of that order fails here.
    std::vector<std::string> all{"sound",   "clipboard", "paste",           "displays",          "view",           "files",
                                 "streams", "curtain",   "virtual-display", "take-over-display", "display-privacy"};
    Features every = Features::from_names(all);
    EXPECT_EQ(every.names(), all);
    std::vector<std::string> reversed(all.rbegin(), all.rend());
    // The order of the input names is not remembered.
    EXPECT_EQ(Features::from_names(reversed).names(), all);
    // Names match exactly, including case and spaces; an unknown one is skipped without an error.
    EXPECT_TRUE(Features::from_names(std::vector<std::string>{"Sound", "sound ", ""}).empty());
    for (MicState s : {MicState::Listening, MicState::Idle, MicState::Missing, MicState::Ready}) {
        EXPECT_EQ(mic_state_from_text(to_text(s)), s);
    }
    // The round trip above would pass with any consistent spelling, so one is pinned here.
    EXPECT_EQ(to_text(MicState::Listening), "listening");
    EXPECT_EQ(mic_state_from_text("Ready"), std::nullopt);
    EXPECT_EQ(mic_state_from_text(""), std::nullopt);
}
