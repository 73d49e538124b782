// Whole sessions against the stand-in host on loopback, watched through the
// vd-session-watch tool: what the window would see (the JSON event lines)
// and what the host recorded.

#include "coturn.hpp"
#include "stand_in_host.hpp"
#include "watch.hpp"

#include <gtest/gtest.h>

#include <cstdio>
#include <map>
#include <string>
#include <vector>

namespace vd_e2e {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;

bool is_signal(const json& r, const std::string& type) { return r.contains("signal") && r["signal"]["type"] == type; }
bool is_sent(const json& r, const std::string& type) { return r.contains("sent") && r["sent"]["type"] == type; }

double at(const json& event) { return event["t"].get<double>(); }

// The time of day of the first log line that holds `text`, from its "[HH:MM:SS.mmm]".
std::chrono::milliseconds log_time(const std::string& output, const std::string& text) {
    const auto found = output.find(text);
    if (found == std::string::npos) return std::chrono::milliseconds{-100'000'000};
    const auto line = output.rfind('\n', found) + 1;  // npos + 1 is 0: the first line
    int h = 0, m = 0, s = 0, ms = 0;
    if (std::sscanf(output.c_str() + line, "[%d:%d:%d.%d]", &h, &m, &s, &ms) != 4) return {};
    return std::chrono::milliseconds{((h * 60 + m) * 60 + s) * 1000 + ms};
}

TEST(Session, connects_and_carries_video_cursors_sound_and_input_in_order) {
    StandInHost host{{"--cursor-interval", "0.2"}};
    Watch watch{host.address(),
                {"--input", "mm:0.25,0.75", "--input", "md:0,0.25,0.75", "--input", "mu:0,0.25,0.75", "--input",
                 "kd:KeyA", "--input", "ku:KeyA", "--input", "wh:0,-120", "--input", "paste:h\xC3\xA9llo",
                 "--signal", R"({"type":"sound","on":true})", "--close-after-frames", "120"}};
    const auto ended = watch.ended(30s);
    ASSERT_FALSE(ended.is_null()) << watch.output() << host.output();
    EXPECT_EQ(ended["reason"], "Disconnected");

    const auto welcome = watch.events("Welcome");
    ASSERT_EQ(welcome.size(), 1u);
    EXPECT_EQ(welcome[0]["host"], "Stand-in");
    EXPECT_EQ(watch.events("Connected").size(), 1u);
    const auto frames = watch.events("VideoFrame");
    ASSERT_GE(frames.size(), 120u);
    EXPECT_TRUE(frames[0]["idr"]) << "the first frame is a keyframe";
    EXPECT_GT(at(frames[0]), at(watch.events("Connected")[0]));
    const auto cursors = watch.events("CursorShape");
    ASSERT_FALSE(cursors.empty()) << watch.output();
    EXPECT_EQ(cursors[0]["sw"], 1920.0);
    EXPECT_FALSE(watch.events("SoundPacket").empty());
    std::vector<std::string> labels;
    for (auto& e : watch.events("ChannelOpen")) labels.push_back(e["label"]);
    std::sort(labels.begin(), labels.end());
    EXPECT_EQ(labels, (std::vector<std::string>{"clipboard", "files", "input", "sound"}));
    EXPECT_EQ(watch.events("MicChannelOpen").size(), 1u);

    // Every input event, in the order it was sent, on the "input" channel.
    std::vector<std::string> inputs;
    for (auto& r : host.records())
        if (r.contains("channel") && r["channel"] == "input") inputs.push_back(r["text"]);
    EXPECT_EQ(inputs, (std::vector<std::string>{
                          R"({"t":"mm","x":0.25,"y":0.75})", R"({"t":"md","x":0.25,"y":0.75,"b":0})",
                          R"({"t":"mu","x":0.25,"y":0.75,"b":0})", R"({"t":"kd","code":"KeyA"})",
                          R"({"t":"ku","code":"KeyA"})", R"({"t":"wh","dx":0.0,"dy":-120.0})",
                          "{\"t\":\"paste\",\"text\":\"h\xC3\xA9llo\"}"}));
    EXPECT_FALSE(host.wait_for_record([](const json& r) { return r.value("event", "") == "ws" && r["query"] == ""; }, 1s)
                     .is_null())
        << "no display, no query";
    // Without relays the answer carries our candidates: no "ice" messages.
    for (auto& r : host.records()) EXPECT_FALSE(is_signal(r, "ice")) << r.dump();
    // Closing says goodbye to the host.
    EXPECT_FALSE(host.wait_for_record([](const json& r) { return is_signal(r, "bye"); }, 5s).is_null())
        << host.output();
}

TEST(Session, a_view_sent_before_the_offer_reaches_the_host_at_once) {
    StandInHost host{{"--offer-delay", "1.0"}};
    Watch watch{host.address(),
                {"--signal", R"({"type":"view","w":1280,"h":720})", "--display", "2", "--close-after-frames", "1"}};
    ASSERT_FALSE(watch.ended(30s).is_null()) << watch.output();
    const auto records = host.records();
    auto ws = std::find_if(records.begin(), records.end(), [](const json& r) { return r.value("event", "") == "ws"; });
    ASSERT_NE(ws, records.end());
    EXPECT_EQ((*ws)["query"], "display=2");
    auto view = std::find_if(records.begin(), records.end(), [](const json& r) { return is_signal(r, "view"); });
    auto offer = std::find_if(records.begin(), records.end(), [](const json& r) { return is_sent(r, "offer"); });
    ASSERT_NE(view, records.end()) << host.output();
    ASSERT_NE(offer, records.end());
    EXPECT_EQ((*view)["signal"]["w"], 1280);
    EXPECT_LT(view - records.begin(), offer - records.begin()) << "the view went out before the offer came";
}

class TrickledCandidates : public testing::TestWithParam<const char*> {};

// The host's candidates come as "ice" messages only: before the offer they
// choose the local address and wait for the answer; after it they reach the stack in the loop.
TEST_P(TrickledCandidates, still_connect_the_session) {
    StandInHost host{{"--trickle", GetParam()}};
    Watch watch{host.address(), {"--close-after-frames", "3"}};
    const auto ended = watch.ended(30s);
    ASSERT_FALSE(ended.is_null()) << watch.output();
    EXPECT_EQ(ended["reason"], "Disconnected") << watch.output();
    EXPECT_GE(watch.events("VideoFrame").size(), 3u);
    // Early candidates choose the local address: the route towards the host's.
    if (std::string{GetParam()} == "before") {
        EXPECT_NE(watch.output().find("media socket 127.0.0.1:"), std::string::npos) << watch.output();
    }
}

INSTANTIATE_TEST_SUITE_P(Session, TrickledCandidates, testing::Values("before", "after"));

class DifficultHosts : public testing::TestWithParam<std::vector<std::string>> {};

// A host whose DTLS drops what comes in its first 300 ms after ICE, and one
// that trickles 20,000 unreachable candidates before its real one: both connect
// well within the time a new user waits.
TEST_P(DifficultHosts, still_connect_the_session_quickly) {
    StandInHost host{GetParam()};
    Watch watch{host.address(), {"--close-after-frames", "10"}};
    const auto connected = watch.wait_for("Connected", 10s);
    ASSERT_FALSE(connected.is_null()) << watch.output() << host.output();
    const auto ended = watch.ended(20s);
    ASSERT_FALSE(ended.is_null()) << watch.output();
    EXPECT_EQ(ended["reason"], "Disconnected") << watch.output();
    EXPECT_GE(watch.events("VideoFrame").size(), 1u);
    // The set-up's timeline, one line before the end, its phases in the order they came.
    const auto timeline = watch.events("Timeline");
    ASSERT_EQ(timeline.size(), 1u) << watch.output();
    double last = 0;
    EXPECT_TRUE(timeline[0].contains("channel_open_input")) << timeline[0].dump();
    for (const char* phase : {"offer_read", "answer_sent", "first_pair_succeeded", "dtls_done", "first_picture"}) {
        ASSERT_TRUE(timeline[0].contains(phase)) << phase << " in " << timeline[0].dump();
        EXPECT_GE(timeline[0][phase].get<double>(), last) << phase;
        last = timeline[0][phase].get<double>();
    }
    // The host's own side of the same phases, on the monotonic clock, in order;
    // with the drop, its DTLS finished only after it began to listen.
    std::map<std::string, double> host_phase;
    for (const auto& r : host.records())
        if (r.value("event", "") == "phase") host_phase.emplace(r["name"].get<std::string>(), r["monotonic"].get<double>());
    last = 0;
    for (const char* phase : {"offer_sent", "ice_connected", "dtls_started", "dtls_connected", "sctp_started", "sctp_up"}) {
        ASSERT_TRUE(host_phase.contains(phase)) << phase << "\n" << host.output();
        EXPECT_GE(host_phase[phase], last) << phase;
        last = host_phase[phase];
    }
    if (GetParam().front() == "--drop-early-dtls") {
        ASSERT_TRUE(host_phase.contains("dtls_listening"));
        EXPECT_NEAR(host_phase["dtls_listening"] - host_phase["ice_connected"], 0.3, 1e-6);
        EXPECT_GT(host_phase["dtls_connected"], host_phase["dtls_listening"]);
    }
}

INSTANTIATE_TEST_SUITE_P(Session, DifficultHosts,
                         testing::Values(std::vector<std::string>{"--drop-early-dtls", "300"},
                                         std::vector<std::string>{"--junk-candidates", "20000", "--trickle", "after"}));

struct HostEnd {
    const char* scene;
    std::vector<std::string> host_options;
    int kind;
    std::string reason;
    bool bye_back;  // the session says "bye" as it ends
};

class SessionEnds : public testing::TestWithParam<HostEnd> {};

TEST_P(SessionEnds, with_the_reason_the_host_gave) {
    const auto& c = GetParam();
    StandInHost host{c.host_options};
    Watch watch{host.address()};
    const auto ended = watch.ended(30s);
    ASSERT_FALSE(ended.is_null()) << watch.output() << host.output();
    EXPECT_EQ(ended["kind"], c.kind);
    EXPECT_EQ(ended["reason"], c.reason);
    // The socket closes with the session: anything the host recorded from us is in by now or never comes.
    host.wait_for_record([](const json& r) { return r.contains("event") && r["event"] == "ws-closed"; }, 5s);
    bool bye = false;
    for (auto& r : host.records()) bye = bye || is_signal(r, "bye");
    EXPECT_EQ(bye, c.bye_back);
}

INSTANTIATE_TEST_SUITE_P(
    Host, SessionEnds,
    testing::Values(
        HostEnd{"bye_after_connecting", {"--after-connect", "bye", "--after-connect-delay", "0.3"}, 1,
                "The other side left", false},
        HostEnd{"error_after_connecting", {"--after-connect", "error:Another viewer took over", "--after-connect-delay", "0.3"},
                2, "Refused: Another viewer took over", false},
        HostEnd{"bye_before_the_offer", {"--before-offer", "bye", "--no-offer"}, 1, "The other side left", false},
        HostEnd{"error_without_text_before_the_offer", {"--before-offer", "error", "--no-offer"}, 2,
                "Refused: host error", false}),
    [](const auto& info) { return std::string{info.param.scene}; });

TEST(Session, a_host_that_goes_silent_ends_it_after_five_seconds) {
    StandInHost host{{"--after-connect", "silent", "--after-connect-delay", "0.5"}};
    Watch watch{host.address()};
    const auto ended = watch.ended(30s);
    ASSERT_FALSE(ended.is_null()) << watch.output();
    EXPECT_EQ(ended["kind"], 3);
    const std::string reason = ended["reason"];
    EXPECT_TRUE(reason.starts_with("Connection lost: nothing from the host for 5.")) << reason;
    EXPECT_TRUE(reason.ends_with(" s")) << reason;
    // From the last datagram the session took, about 5 s (the loop looks every 20 ms at the most). The
    // tool stamps an event when it prints it, which can trail the datagram under a loaded machine, so
    // the bounds leave room on both sides.
    double last = 0;
    for (auto& e : watch.events())
        if (e["event"] == "VideoFrame" || e["event"] == "SoundPacket") last = at(e);
    const auto quiet = at(ended) - last;
    EXPECT_GT(quiet, 4500.0);
    EXPECT_LT(quiet, 6500.0);
    EXPECT_FALSE(host.wait_for_record([](const json& r) { return is_signal(r, "bye"); }, 5s).is_null())
        << "a lost session still says goodbye on signalling";
}

TEST(Session, no_offer_within_15_s_ends_it_counted_from_before_the_connect) {
    StandInHost host{{"--no-offer"}};
    Watch watch{host.address()};
    const auto ended = watch.ended(30s);
    ASSERT_FALSE(ended.is_null()) << watch.output();
    EXPECT_EQ(ended["reason"], "Connection lost: no offer from the host");
    EXPECT_GT(at(ended), 15000.0);
    EXPECT_LT(at(ended), 15600.0);
    EXPECT_EQ(watch.events("Welcome").size(), 1u) << "messages before the offer still reach the window";
}

TEST(Session, a_403_upgrade_ends_it_as_refused) {
    StandInHost host{{"--refuse", "403"}};
    Watch watch{host.address()};
    const auto ended = watch.ended(15s);
    ASSERT_FALSE(ended.is_null()) << watch.output();
    EXPECT_EQ(ended["kind"], 2);
    const std::string reason = ended["reason"];
    EXPECT_TRUE(reason.starts_with("Refused: ")) << reason;
    EXPECT_NE(reason.find("403"), std::string::npos) << reason;
}

// Both sides offer only relayed candidates, so every datagram goes through coturn.
std::vector<std::string> relay_only_host(const Coturn& turn) {
    return {"--relay-only", "--ice-server", turn.url(), "--ice-user", Coturn::user, "--ice-pass", Coturn::password,
            "--path-delay", "1.5"};
}

TEST(Session, relay_only_session_shows_the_relay_path_and_video_flows) {
    Coturn turn;
    StandInHost host{relay_only_host(turn)};
    Watch watch{host.address(), {"--relay-only", "--ice-server", turn.url(), "--ice-user", Coturn::user, "--ice-pass",
                                 Coturn::password, "--close-after-frames", "75"}};
    const auto ended = watch.ended(40s);
    ASSERT_FALSE(ended.is_null()) << watch.output() << host.output();
    EXPECT_EQ(ended["reason"], "Disconnected") << watch.output();
    EXPECT_GE(watch.events("VideoFrame").size(), 75u);
    const auto path = watch.events("Path");
    ASSERT_FALSE(path.empty()) << watch.output();
    EXPECT_EQ(path[0]["label"], "Vorn Cloud relay");
    EXPECT_EQ(path[0]["direct"], false);
    // Our candidates went to the host one by one, relayed only.
    std::vector<std::string> sent;
    for (auto& r : host.records()) {
        if (!is_signal(r, "ice")) continue;
        sent.push_back(r["signal"]["candidate"]);
        EXPECT_EQ(r["signal"]["sdpMid"], "0");
        EXPECT_EQ(r["signal"]["sdpMLineIndex"], 0);
    }
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_NE(sent[0].find(" typ relay"), std::string::npos) << sent[0];
}

TEST(Session, a_dead_relay_listed_first_costs_at_most_its_share) {
    Coturn turn;
    StandInHost host{relay_only_host(turn)};
    const auto dead = "turn:127.0.0.1:" + std::to_string(vd_testsupport::free_port(SOCK_DGRAM));
    Watch watch{host.address(), {"--relay-only", "--ice-server", dead, "--ice-server", turn.url(), "--ice-user",
                                 Coturn::user, "--ice-pass", Coturn::password, "--close-after-frames", "5"}};
    const auto ended = watch.ended(40s);
    ASSERT_FALSE(ended.is_null()) << watch.output();
    EXPECT_EQ(ended["reason"], "Disconnected") << watch.output();
    EXPECT_EQ(watch.events("Connected").size(), 1u);
    // Gathering runs from the media socket's log line to the relay's.
    const auto out = watch.output();
    const auto gathering = log_time(out, "] relay 127.0.0.1:" + std::to_string(turn.port())) - log_time(out, "] media socket ");
    EXPECT_GE(gathering, 940ms) << out;
    // Gathering gives up at 3 s; the log lines add at most their own milliseconds.
    EXPECT_LT(gathering, 3100ms) << "the live relay got its turn within the 3 s";
}

}  // namespace
}  // namespace vd_e2e
