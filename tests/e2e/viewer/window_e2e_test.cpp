// A session window opened for the stand-in host's address, on a private
// Xvfb with openbox: the host's moving picture on the screen, letterboxed in
// its own colours; the host killed and started again, and the window
// reconnecting by itself; closing the window says goodbye to the host.
// And the same picture from a computer of the cloud account: the fake
// service lists it and names coturn as the session's relay, and its broker
// carries the signalling to the stand-in host through the fake agent, which
// signs the host's offer and passes on our answer once its signature checks
// out. While the account lists it offline the session is lost and tried
// again, and it connects once the computer is online.

#include "coturn.hpp"
#include "env.hpp"
#include "fake_cloud.hpp"
#include "stand_in_host.hpp"
#include "window_on_x.hpp"
#include "xserver.hpp"

#include <vd_testsupport/eventually.hpp>

#include <vd_cloud/cloud.hpp>
#include <vd_signal/relay.hpp>

#include "vd_viewer/log.hpp"
#include "vd_viewer/win/session_window.hpp"

#include <gtest/gtest.h>

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <dlfcn.h>
#include <fmt/format.h>

#include <fstream>
#include <functional>
#include <mutex>
#include <sstream>
#include <thread>

namespace {

using vd_viewer_test::read_log;

using vd_test::find_by_class;
using vd_test::keep_gl_driver_loaded;
using vd_testsupport::eventually;

using namespace vd_viewer::win;
using namespace std::chrono_literals;
using nlohmann::json;

struct Launcher {
    std::mutex m;
    std::vector<SessionWindowEvent> events;
    SessionWindowCallback callback() {
        return std::make_shared<const std::function<void(const SessionWindowEvent&)>>([this](const SessionWindowEvent& e) {
            std::lock_guard lock{m};
            events.push_back(e);
        });
    }
    template <typename T>
    std::vector<T> of() {
        std::lock_guard lock{m};
        std::vector<T> out;
        for (auto& e : events) {
            if (auto* v = std::get_if<T>(&e.kind)) out.push_back(*v);
        }
        return out;
    }
};

// The host's colour bars, fitted into the screen window under the bar: how
// many of the seven show their colour at their middle (the sweeping white
// bar may cover one), and whether the letterbox at the sides is black.
struct PictureCheck {
    int bars = 0;
    bool black_sides = false;
    std::uint32_t sweep_signature = 0;
};

PictureCheck look(const vd_test::XServer::Shot& shot) {
    static const int colours[7][3] = {{192, 192, 192}, {192, 192, 0}, {0, 192, 192}, {0, 192, 0},
                                      {192, 0, 192},   {192, 0, 0},   {0, 0, 192}};
    PictureCheck c;
    if (shot.width < 1000 || shot.height != 828) return c;
    const double scale = std::min(shot.width / 320.0, 800.0 / 240.0);
    const double left = (shot.width - 320 * scale) / 2;
    const int y = 28 + 400;
    for (int i = 0; i < 7; ++i) {
        const int x = static_cast<int>(left + (i + 0.5) * 320 * scale / 7);
        const auto p = shot.at(x, y);
        const int r = (p >> 16) & 0xFF, g = (p >> 8) & 0xFF, b = p & 0xFF;
        c.bars += std::abs(r - colours[i][0]) < 40 && std::abs(g - colours[i][1]) < 40 && std::abs(b - colours[i][2]) < 40;
    }
    c.black_sides = left > 20 && shot.at(static_cast<int>(left / 2), y) == 0 &&
                    shot.at(shot.width - 1 - static_cast<int>(left / 2), y) == 0;
    // Where the white bar is: the columns at full white along one row.
    for (int x = static_cast<int>(left); x < shot.width - static_cast<int>(left); x += 8) {
        if ((shot.at(x, y) & 0xFFFFFF) > 0xF0F0F0) c.sweep_signature = c.sweep_signature * 31 + static_cast<std::uint32_t>(x);
    }
    return c;
}

TEST(SessionWindowE2e, shows_the_hosts_picture_reconnects_after_the_host_restarts_and_says_bye_on_close) {
    keep_gl_driver_loaded();
    auto x = vd_test::XServer::start(true);
    vd_testsupport::TempDir logs{"vd-viewer-e2e-log"};
    ::setenv("LOCALAPPDATA", logs.path().c_str(), 1);
    auto host = std::make_unique<vd_e2e::StandInHost>();
    const auto port = host->port();

    Launcher launcher;
    auto window = open_session_window("studio", host->address(), {}, launcher.callback());
    ASSERT_TRUE(window.has_value()) << window.error();
    vd_viewer_test::CloseOnExit closer{*window};

    ::Window xid = 0;
    ASSERT_TRUE(eventually([&] { return (xid = find_by_class(x->connection(), DefaultRootWindow(x->connection()),
                                                             "VornDesktopSession")) != 0; }, 10s));

    vd_test::XServer::Shot shot;
    PictureCheck first;
    ASSERT_TRUE(eventually([&] {
        shot = x->screenshot(xid);
        first = look(shot);
        return first.bars >= 5 && first.black_sides;
    }, 20s)) << "bars " << first.bars << "\n" << read_log() << host->output();
    ASSERT_EQ(launcher.of<SessionWindowEvent::Connected>().size(), 1u);
    EXPECT_EQ(launcher.of<SessionWindowEvent::Connected>()[0].name, "Stand-in");
    EXPECT_EQ(x->text_property(xid, "_NET_WM_NAME"), "Stand-in");
    // The picture moves.
    EXPECT_TRUE(eventually([&] { return look(x->screenshot(xid)).sweep_signature != first.sweep_signature; }, 5s));

    // The host goes away: the window says so and tries again by itself.
    host.reset();
    ASSERT_TRUE(eventually([&] { return !launcher.of<SessionWindowEvent::Ended>().empty(); }, 20s)) << read_log();
    const auto lost = launcher.of<SessionWindowEvent::Ended>()[0].text;
    EXPECT_TRUE(lost.starts_with("The connection to Stand-in was lost (")) << lost;
    EXPECT_NE(read_log().find("reconnecting to Stand-in in 0.5 s\n"), std::string::npos) << read_log();

    host = std::make_unique<vd_e2e::StandInHost>(std::vector<std::string>{"--port", std::to_string(port)});
    ASSERT_TRUE(eventually([&] { return launcher.of<SessionWindowEvent::Connected>().size() == 2; }, 30s))
        << read_log();
    EXPECT_TRUE(eventually([&] { return look(x->screenshot(xid)).bars >= 5; }, 10s));

    window->close();
    EXPECT_EQ(launcher.of<SessionWindowEvent::Closed>().size(), 1u);
    EXPECT_FALSE(host->wait_for_record([](const json& r) { return r.contains("signal") && r["signal"]["type"] == "bye"; },
                                       10s)
                     .is_null())
        << host->output();
}

}  // namespace

namespace {

// The agent's key: seed 0, 1, ..., 31.
constexpr std::string_view kAgentSeedHex = "000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f";
constexpr std::string_view kAgentKey = "A6EHv/POEL4dcN0Y50vAmWfk1jCbpQ1fHdyGZBJVMbg=";

bool is_viewer_signal(const json& r, std::string_view type) { return r.contains("signal") && r["signal"]["type"] == type; }

TEST(SessionWindowE2e, a_computer_of_the_cloud_account_shows_its_picture_through_the_broker_and_the_relay_once_online) {
    keep_gl_driver_loaded();
    auto x = vd_test::XServer::start(true);
    vd_testsupport::TempDir dir{"vd-cloud-window-e2e"};
    std::ofstream{dir.path() / "ca.pem"} << vd_cloud::test::test_ca().cert_pem();
    vd_cloud::test::ScopedEnv env;
    env.set("LOCALAPPDATA", dir.path().string())
        .set("VD_CLOUD_TEST_CA", (dir.path() / "ca.pem").string())
        .set("VD_CLOUD_RELAY_ONLY", "1");

    vd_e2e::Coturn turn;
    vd_e2e::StandInHost host;
    const auto key = std::make_shared<const vd_cloud::SigningKey>(vd_cloud::SigningKey::generate());
    const auto device = [](bool online) {
        return fmt::format(R"({{"id":"dev-1","name":"Studio","kind":"agent","key":"{}","online":{}}})", kAgentKey, online);
    };
    const auto ice = fmt::format(R"({{"servers":[{{"urls":["{}"],"username":"{}","credential":"{}"}}],"ttl":600}})",
                                 turn.url(), vd_e2e::Coturn::user, vd_e2e::Coturn::password);
    // The computer is online once the test has made the file "online".
    const auto online = dir.path() / "online";
    auto listed_online = json::parse(vd_cloud::test::answer("GET", "/v1/devices", 200, "[" + device(true) + "]"));
    listed_online["when_exists"] = online.string();
    vd_cloud::test::FakeCloud cloud{
        "[" + listed_online.dump() + "," + vd_cloud::test::answer("GET", "/v1/devices", 200, "[" + device(false) + "]") +
            "," + vd_cloud::test::answer("GET", "/v1/ice", 200, ice) + "]",
        0,
        fmt::format(R"({{"session":"s-1","seed_hex":"{}","viewer_key":"{}","device":{},"actions":[{{"peer":true}},{{"relay":"ws://{}/ws"}}]}})",
                    kAgentSeedHex, key->public_base64(), device(true), host.address())};
    auto pins = std::make_shared<vd_cloud::store::SharedPins>(vd_cloud::store::Pins{dir.path() / "pins.json", {}});
    vd_signal::set_cloud_connector(
        std::make_shared<vd_cloud::Cloud>(vd_cloud::api::Client{cloud.origin(), "tok-1"}, key, pins));
    struct Unregister {
        ~Unregister() { vd_signal::set_cloud_connector(nullptr); }
    } unregister;

    Launcher launcher;
    auto window = open_session_window("Studio", "vdcloud:dev-1", {}, launcher.callback());
    ASSERT_TRUE(window.has_value()) << window.error();
    vd_viewer_test::CloseOnExit closer{*window};
    ::Window xid = 0;
    ASSERT_TRUE(eventually([&] { return (xid = find_by_class(x->connection(), DefaultRootWindow(x->connection()),
                                                             "VornDesktopSession")) != 0; }, 10s));
    ASSERT_TRUE(eventually([&] { return !launcher.of<SessionWindowEvent::Ended>().empty(); }, 20s)) << read_log();
    const auto offline = launcher.of<SessionWindowEvent::Ended>()[0].text;
    EXPECT_NE(offline.find("Studio is offline"), std::string::npos) << offline;
    EXPECT_NE(read_log().find("session Studio ended: Connection lost: signaling handshake: Studio is offline\n"),
              std::string::npos)
        << read_log();
    EXPECT_NE(read_log().find("reconnecting to Studio in "), std::string::npos) << read_log();
    std::ofstream{online} << "yes";

    PictureCheck seen;
    ASSERT_TRUE(eventually([&] {
        seen = look(x->screenshot(xid));
        return seen.bars >= 5 && seen.black_sides;
    }, 30s)) << "bars " << seen.bars << "\n" << read_log() << cloud.output() << host.output() << turn.output();
    EXPECT_TRUE(cloud.wait_for("ANSWER GOOD", 1s)) << cloud.output();
    EXPECT_EQ(launcher.of<SessionWindowEvent::Connected>().at(0).name, "Stand-in");
    {
        // The host's key is pinned at the first connection.
        std::lock_guard lock{pins->mutex};
        EXPECT_EQ(pins->pins.map().at("dev-1"), kAgentKey);
    }

    // Relays only: every candidate we gave the host, in the answer or after
    // it, is coturn's, so the picture came through the relay.
    std::vector<std::string> candidates;
    for (const auto& r : host.records()) {
        if (is_viewer_signal(r, "ice")) candidates.push_back(r["signal"]["candidate"]);
        if (!is_viewer_signal(r, "answer")) continue;
        std::istringstream sdp{r["signal"]["sdp"].get<std::string>()};
        for (std::string line; std::getline(sdp, line);)
            if (line.starts_with("a=candidate:")) candidates.push_back(line);
    }
    ASSERT_FALSE(candidates.empty());
    for (const auto& c : candidates) EXPECT_NE(c.find(" typ relay"), std::string::npos) << c;

    window->close();
    EXPECT_TRUE(cloud.wait_for("HOST CLOSED", 10s)) << cloud.output();
}

}  // namespace
