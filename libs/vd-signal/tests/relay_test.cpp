// Cloud addresses, the connector slot and the relay connection, against a
// real WebSocket server (python3-websockets, plain and TLS with a test CA).

#include "ws_peers.hpp"

#include "vd_signal/relay.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <future>

using namespace std::chrono_literals;

namespace vd_signal {
namespace {

using M = SignalMessage;
using test::PythonPeer;

struct RecordingConnector : CloudConnector {
    std::vector<std::pair<std::string, Duration>> calls;
    std::expected<SignalConnection, SignalError> dial(std::string_view id, Duration timeout) override {
        calls.emplace_back(std::string{id}, timeout);
        return std::unexpected(SignalError::refused("dialled"));
    }
};

// Each test leaves the process-wide slot empty.
class CloudSlot : public ::testing::Test {
protected:
    void TearDown() override { set_cloud_connector(nullptr); }
};

TEST(CloudAddress, IsExactlyTheEightBytePrefix) {
    const std::pair<const char*, bool> cases[] = {
        {"vdcloud:", true}, {"vdcloud:dev-1", true}, {"vdcloud", false}, {"VDCLOUD:dev-1", false},
        {"Vdcloud:x", false}, {" vdcloud:x", false}, {"100.64.0.1:7400", false}, {"", false},
    };
    for (auto [address, cloud] : cases) EXPECT_EQ(is_cloud_address(address), cloud) << address;
}

TEST_F(CloudSlot, ConnectHandsCloudAddressesToTheRegisteredConnector) {
    auto off = connect("vdcloud:dev-1", "", 5s);
    ASSERT_FALSE(off);
    EXPECT_EQ(off.error(), SignalError::refused("Vorn Cloud is off or signed out on this computer"));

    auto connector = std::make_shared<RecordingConnector>();
    set_cloud_connector(connector);
    EXPECT_EQ(connect("vdcloud:", "display=1", 3s).error(), SignalError::refused("dialled"));
    EXPECT_EQ(connect("vdcloud:dev-1", "", 5s).error(), SignalError::refused("dialled"));
    ASSERT_EQ(connector->calls.size(), 2u);
    EXPECT_EQ(connector->calls[0], (std::pair<std::string, Duration>{"", 3s}));
    EXPECT_EQ(connector->calls[1], (std::pair<std::string, Duration>{"dev-1", 5s}));

    set_cloud_connector(nullptr);
    EXPECT_EQ(connect("vdcloud:dev-1", "", 5s).error(), SignalError::refused("Vorn Cloud is off or signed out on this computer"));
    EXPECT_EQ(connector->calls.size(), 2u);
}

TEST_F(CloudSlot, AConnectorReplacedWhileItRunsLivesUntilItsCallReturns) {
    struct Slow : CloudConnector {
        test::Gate entered, finish;
        std::atomic<bool>* gone;
        explicit Slow(std::atomic<bool>* g) : gone(g) {}
        ~Slow() override { *gone = true; }
        std::expected<SignalConnection, SignalError> dial(std::string_view, Duration) override {
            entered.open();
            finish.wait();
            return std::unexpected(SignalError::refused(*gone ? "destroyed while running" : "still alive"));
        }
    };
    std::atomic<bool> gone{false};
    auto slow = std::make_shared<Slow>(&gone);
    auto* raw = slow.get();
    set_cloud_connector(std::move(slow));
    auto running = std::async(std::launch::async, [] { return connect("vdcloud:d", "", 1s); });
    ASSERT_TRUE(raw->entered.wait());
    set_cloud_connector(nullptr);  // must not wait for the running dial
    EXPECT_FALSE(gone);
    raw->finish.open();
    EXPECT_EQ(running.get().error(), SignalError::refused("still alive"));
    EXPECT_TRUE(gone) << "released once the dial returned";
}

TEST(RelayAddress, DefaultsThePortByScheme) {
    const std::pair<const char*, const char*> cases[] = {
        {"wss://relay.example/v1/connect/a", "relay.example:443"},
        {"ws://relay.example/v1/connect/a", "relay.example:80"},
        {"wss://relay.example:8443/x", "relay.example:8443"},
        {"ws://127.0.0.1:9/", "127.0.0.1:9"},
        {"wss://[::1]/v1", "[::1]:443"},
    };
    for (auto [url, address] : cases) EXPECT_EQ(relay_address(*ws::Url::parse(url)), address) << url;
}

TEST(RelayFailure, TurnsTheRelaysAnswerIntoTheUsersSentenceOrTheOutage) {
    const std::string api = R"({"error":"This computer is not in your account."})";
    const std::string sentence = "This computer is not in your account.";
    struct Case {
        std::uint16_t status;
        std::optional<std::string> body;
        const char* path;
        SignalError error;
    };
    const Case cases[] = {
        {401, api, "/v1/connect/a", SignalError::refused(sentence)},
        {401, "", "/v1/connect/a", SignalError::refused("HTTP 401")},
        {403, std::nullopt, "/v1/connect/a", SignalError::refused("HTTP 403")},
        {403, "<html>", "/v1/connect/a", SignalError::refused("HTTP 403")},
        {404, api, "/v1/connect/a", SignalError::refused(sentence)},
        {409, api, "/", SignalError::refused(sentence)},
        {404, api, "/v1/agent", SignalError::handshake("HTTP 404 " + sentence)},
        {404, "not json", "/v1/connect/a", SignalError::handshake("HTTP 404 Vorn Cloud is temporarily unavailable")},
        {409, std::nullopt, "/v1/connect/a", SignalError::handshake("HTTP 409 Vorn Cloud is temporarily unavailable")},
        {503, api, "/v1/connect/a", SignalError::handshake("HTTP 503 " + sentence)},
        {500, R"({"error":"x","error":"y"})", "/v1/connect/a", SignalError::handshake("HTTP 500 Vorn Cloud is temporarily unavailable")},
        {401, std::string{"{\"error\":\"caf\xff\"}"}, "/", SignalError::refused("caf\xef\xbf\xbd")},
    };
    for (const auto& c : cases) EXPECT_EQ(relay_failure(c.status, c.body, c.path), c.error) << c.status << " " << c.body.value_or("(none)");
}

TEST(RelayConnection, RefusalsOfARealRelay) {
    struct Case {
        int status;
        const char* body;
        const char* display;
    };
    const Case cases[] = {
        {401, R"({"error":"Sign in to Vorn Cloud again."})", "Sign in to Vorn Cloud again."},
        {401, "", "HTTP 401"},
        {404, R"({"error":"No such computer."})", "No such computer."},
        {404, "Not Found", "signaling handshake: HTTP 404 Vorn Cloud is temporarily unavailable"},
        {503, R"({"error":"Down for maintenance."})", "signaling handshake: HTTP 503 Down for maintenance."},
    };
    for (const auto& c : cases) {
        PythonPeer relay{"[]", {"--status", std::to_string(c.status), "--body", c.body}};
        auto r = connect_relay(fmt::format("ws://127.0.0.1:{}/v1/connect/dev-1", relay.port()),
                               {{"Authorization", "Bearer token"}}, 5s);
        ASSERT_FALSE(r) << c.status;
        EXPECT_EQ(r.error().display(), c.display) << c.status;
    }
}

TEST(RelayConnection, ReachesARelayOverTlsWithItsHeaders) {
    vd_net::testing::TestCa ca;
    PythonPeer relay{R"([{"text": "{\"type\":\"welcome\",\"host\":\"desk\",\"user\":\"ann\"}"}, {"hold": true}])", {}, &ca};
    auto url = fmt::format("wss://localhost:{}/v1/connect/dev-1", relay.port());
    auto c = connect_relay(url, {{"Authorization", "Bearer one"}, {"X-Trace", "a"}, {"authorization", "Bearer two"}}, 5s,
                           vd_net::TlsOptions{ca.cert_pem()});
    ASSERT_TRUE(c) << c.error().display();
    EXPECT_TRUE(relay.wait_for(R"(REQUEST {"path": "/v1/connect/dev-1")"));
    auto out = relay.output();
    EXPECT_NE(out.find(R"(["authorization", "Bearer two"])"), std::string::npos) << out;
    EXPECT_EQ(out.find("Bearer one"), std::string::npos) << "only the later value is sent";
    EXPECT_NE(out.find(R"(["X-Trace", "a"])"), std::string::npos);
    EXPECT_NE(out.find(fmt::format(R"(["Host", "localhost:{}"])", relay.port())), std::string::npos);

    c->set_ice_servers({IceServer{{"turns:relay.example:443?transport=tcp"}, "u", "p", ca.cert_pem()}}, true);
    EXPECT_TRUE(c->relay_only());
    ASSERT_EQ(c->ice_servers().size(), 1u);
    c->set_ice_servers({}, false);
    EXPECT_TRUE(c->ice_servers().empty());

    std::optional<M> m;
    for (int i = 0; i < 100 && !m; ++i) {
        auto r = c->recv_timeout(50ms);
        ASSERT_TRUE(r) << r.error().display();
        m = *r;
    }
    EXPECT_EQ(m, (M{M::Welcome{"desk", "ann", std::nullopt}}));
    ASSERT_TRUE(c->send(M{M::Bye{}}));
    EXPECT_TRUE(relay.wait_for(R"(TEXT "{\"type\":\"bye\"}")"));
    c->close();
    EXPECT_TRUE(relay.wait_for("CLOSED 1005")) << relay.output();
}

TEST(RelayConnection, AnUntrustedRelayCertificateIsAHandshakeError) {
    vd_net::testing::TestCa ca;
    PythonPeer relay{"[]", {}, &ca};
    auto r = connect_relay(fmt::format("wss://localhost:{}/v1/connect/a", relay.port()), {}, 5s);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind, SignalError::Kind::Handshake);
    EXPECT_NE(r.error().text.find("certificate verify failed"), std::string::npos) << r.error().text;
}

TEST(RelayConnection, BadRequestsFailBeforeAnyTraffic) {
    auto listener = *vd_net::TcpListener::bind(vd_net::SocketAddress::loopback_v4(0));
    auto base = fmt::format("ws://127.0.0.1:{}/v1/connect/a", listener.local_addr()->port());
    struct Case {
        std::string url;
        HeaderList headers;
        SignalError error;
    };
    const Case cases[] = {
        {base, {{"Authorization", "Bearer a\nX-Injected: 1"}}, SignalError::handshake("failed to parse header value")},
        {base, {{"Authorization", "Bearer \x7f"}}, SignalError::handshake("failed to parse header value")},
        {base, {{"Bad Name", "x"}}, SignalError::handshake("invalid HTTP header name")},
        {base, {{"", "x"}}, SignalError::handshake("invalid HTTP header name")},
        {"relay without scheme", {}, SignalError::handshake("relative URL without a base")},
        {"ws:relay/v1", {}, SignalError::handshake("no host in ws:relay/v1")},
        {"ws://127.0.0.1:99999/", {}, SignalError::handshake("invalid port number")},
    };
    for (const auto& c : cases) {
        auto r = connect_relay(c.url, c.headers, 1s);
        ASSERT_FALSE(r) << c.url;
        EXPECT_EQ(r.error(), c.error) << c.url;
    }
    auto nobody = listener.accept(100ms);
    ASSERT_FALSE(nobody) << "a request was made";
    EXPECT_EQ(nobody.error().kind, vd_net::ErrorKind::TimedOut);
    // A tab and the visible characters are allowed.
    EXPECT_TRUE(ws::Request{*ws::Url::parse(base)}.set_header("X-Ok", "a\tb ~!"));
}

TEST(RelayConnection, AnotherSchemeIsRefusedByTheWebSocketLayer) {
    test::RawPeer peer{[](vd_net::TcpStream& s) { test::wait_for_close(s, 5s); }};
    auto r = connect_relay(fmt::format("http://{}/v1/connect/a", peer.address()), {}, 1s);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), SignalError::handshake("URL error: URL scheme not supported"));
}

}  // namespace
}  // namespace vd_signal
