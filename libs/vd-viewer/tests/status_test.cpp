// The words the window shows for its session, with the cases' own values.

#include "vd_viewer/win/status.hpp"

#include <gtest/gtest.h>

namespace {

using namespace vd_viewer::win;
using vd_session::SessionEnd;

// The connected flag matters for a lost connection: the same kind of end reads "Couldn't reach
// Studio" when false and "The connection to Studio was lost" when true, with the detail in
// brackets.
TEST(EndText, EachEndInItsOwnWords) {
    struct Case {
        SessionEnd end;
        bool connected;
        std::string want;
    };
    // A refusal is recognised by the 403 in its text, alone or inside a longer message. Another
    // refusal, such as "the host is busy", is shown word for word.
    const std::vector<Case> cases{
        {SessionEnd::disconnected(), true, "Disconnected"},
        {SessionEnd::other_side_left(), true, "Studio ended the session."},
        {SessionEnd::refused("403"), false, "Studio refused the connection: your Tailscale account isn't allowed to connect."},
        {SessionEnd::refused("signaling handshake: HTTP 403 Forbidden"), false,
         "Studio refused the connection: your Tailscale account isn't allowed to connect."},
        {SessionEnd::refused("the host is busy"), false, "the host is busy"},
        {SessionEnd::connection_lost("no offer from the host"), false, "Couldn't reach Studio (no offer from the host)."},
        {SessionEnd::connection_lost("ICE failed"), true, "The connection to Studio was lost (ICE failed)."},
        {SessionEnd::failed("no H.264"), false, "Connection failed: no H.264"},
    };
    // The end's own display text is printed on a mismatch, to tell which row failed.
    for (const auto& c : cases) EXPECT_EQ(end_text(c.end, "Studio", c.connected), c.want) << c.end.display();
}

// A pending reconnect and an attempt count above zero have the same effect: either one turns the
// first "Connecting to" into "Reconnecting to". The first connection shows the address,
// studio.lan, and the later ones the name, Studio.
TEST(CentreMessage, FollowsTheTable) {
    const auto connecting = SessionPhase::connecting();
    const auto connected = SessionPhase::connected();
    const auto ended = SessionPhase::ended("Couldn't reach Studio (x).");
    struct Case {
        bool pending;
        SessionPhase phase;
        std::uint32_t attempts;
        CentreMessage want;
    };
    // Connected gives an empty text whatever the other inputs are, even with 3 attempts. An ended
    // session keeps its reason on the first line and gains a second line, "Reconnecting…", once a
    // retry is pending or counted.
    const std::vector<Case> cases{
        {false, connecting, 0, {"Connecting to studio.lan…", false}},
        {false, connecting, 2, {"Reconnecting to Studio…", true}},
        {true, connecting, 0, {"Reconnecting to Studio…", true}},
        {false, connected, 3, {"", false}},
        {true, connected, 0, {"", false}},
        {false, ended, 0, {"Couldn't reach Studio (x).", true}},
        {false, ended, 1, {"Couldn't reach Studio (x).\nReconnecting…", true}},
        {true, ended, 0, {"Couldn't reach Studio (x).\nReconnecting…", true}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(centre_message(c.pending, c.phase, c.attempts, "studio.lan", "Studio"), c.want)
            << c.pending << " " << static_cast<int>(c.phase.kind) << " " << c.attempts;
    }
}

// The checks go in order. A connected session with a label shows the label and then the path, if
// there is one. Without a label it shows the status text, even when the path is known. A session
// still connecting shows "Reconnecting…" if a retry is pending or attempts are above zero, and
// otherwise the status text.
TEST(StatusLine, FirstMatchWins) {
    const auto connected = SessionPhase::connected();
    const auto connecting = SessionPhase::connecting();
    const std::optional<SessionPath> none;
    const std::optional<SessionPath> direct = SessionPath{true, "direct · 100.64.0.2"};
    const std::optional<SessionPath> relayed = SessionPath{false, "relay · turn.example"};
    const std::string label = "1920×1080 · 60 fps · 12.3 Mbps · H264 · 8 ms";

    EXPECT_EQ(status_line({connected, label, direct, false, 0, "Connected"}), label + " · direct · 100.64.0.2");
    // The false in SessionPath adds the warning sign before the relay text. A direct path goes in
    // unmarked.
    EXPECT_EQ(status_line({connected, label, relayed, false, 0, "Connected"}), label + " · ⚠ relay · turn.example");
    EXPECT_EQ(status_line({connected, label, none, false, 0, "Connected"}), label);
    // Connected but no picture yet: the status text.
    EXPECT_EQ(status_line({connected, "", direct, false, 0, "Connected"}), "Connected");
    // The label is still filled here but must not show, as the phase is no longer connected.
    EXPECT_EQ(status_line({connecting, label, none, true, 0, "Connecting…"}), "Reconnecting…");
    EXPECT_EQ(status_line({connecting, "", none, false, 1, "Connecting…"}), "Reconnecting…");
    EXPECT_EQ(status_line({connecting, "", none, false, 0, "Signed in as ann@example.com"}), "Signed in as ann@example.com");
}

TEST(ReasonText, NamesEachReason) {
    using R = vd_session::reconnect::Reason;
    EXPECT_EQ(reason_text(R::Woke), "this PC woke");
    EXPECT_EQ(reason_text(R::NetworkChanged), "the network changed");
    EXPECT_EQ(reason_text(R::UserAsked), "Reconnect");
}

}  // namespace
