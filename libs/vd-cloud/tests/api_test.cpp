// The API client against the fake cloud service over HTTPS: every status
// and body the client must tell apart, the limits, and the requests it sends.

#include "fake_cloud.hpp"

#include "vd_cloud/api.hpp"

#include <gtest/gtest.h>

#include "vd_testsupport/net.hpp"

#include <fmt/format.h>

#include <sys/socket.h>

namespace vd_cloud::api {
namespace {

using test::answer;

// Without this root the fake's certificate is refused and no status or body reaches the client at
// all.
Settings trusting_the_test_ca() {
    Settings s;
    s.extra_root_pem = test::test_ca().cert_pem();
    return s;
}

const std::string agent = R"({"id":"a1","name":"Studio","kind":"agent","key":"k","online":true})";

// The name is also the first path segment of the rule and of the client's address, so all three
// must agree for a case to get its own answer.
struct Case {
    const char* name;
    std::string rule;          // the fake's answer, on the case's own path prefix
    std::string expected;      // "ok" or the error's display text (a prefix when it ends in "...")
};

TEST(ApiClient, tells_every_answer_apart) {
    const std::string big(1 << 20, 'a');
    // The pairs mark borders. A 428 asks for verification only when challenge and verify are both
    // strings; with one missing or a number it is an ordinary status error, showing the "error"
    // text if there is one and the raw body if not. The device kind is matched by case, so "Agent"
    // makes the whole list a bad answer. The size limit applies whatever the status: 1048577 is
    // one byte over 1048576, and the 404 then reports the size and not its status.
    const std::vector<Case> cases{
        {"list", answer("GET", "/list/v1/devices", 200, "[" + agent + "]"), "ok"},
        {"empty200", answer("GET", "/empty200/v1/devices", 200, ""),
         "can't reach Vorn Cloud: bad answer from /v1/devices: ..."},
        {"capital", answer("GET", "/capital/v1/devices", 200, R"([{"id":"a","name":"n","kind":"Agent","key":"k"}])"),
         "can't reach Vorn Cloud: bad answer from /v1/devices: ..."},
        {"unauth", answer("GET", "/unauth/v1/devices", 401, R"({"error":"token expired"})"),
         "not signed in: token expired"},
        {"plain401", answer("GET", "/plain401/v1/devices", 401, "go away"), "not signed in: go away"},
        {"down503", answer("GET", "/down503/v1/devices", 503, ""), "Vorn Cloud said 503: "},
        {"gone404", answer("GET", "/gone404/v1/devices", 404, R"({"error":"no account"})"),
         "Vorn Cloud said 404: no account"},
        {"verify428", answer("GET", "/verify428/v1/devices", 428, R"({"challenge":"c1","verify":"v1"})"),
         "Complete verification in the latest Vorn Desktop app."},
        {"half428", answer("GET", "/half428/v1/devices", 428, R"({"challenge":"c1"})"),
         R"(Vorn Cloud said 428: {"challenge":"c1"})"},
        {"number428", answer("GET", "/number428/v1/devices", 428, R"({"challenge":"c1","verify":7,"error":"code"})"),
         "Vorn Cloud said 428: code"},
        {"text428", answer("GET", "/text428/v1/devices", 428, "verify!"), "Vorn Cloud said 428: verify!"},
        {"moved", R"({"method":"GET","path":"/moved/v1/devices","status":302,"headers":{"Location":"/elsewhere"}})",
         "Vorn Cloud said 302: "},
        {"huge200", R"({"method":"GET","path":"/huge200/v1/devices","status":200,"repeat":["a",1048577]})",
         "can't reach Vorn Cloud: the answer is larger than 1048576 bytes"},
        {"huge404", R"({"method":"GET","path":"/huge404/v1/devices","status":404,"repeat":["a",1048577]})",
         "can't reach Vorn Cloud: the answer is larger than 1048576 bytes"},
        {"latin1", R"({"method":"GET","path":"/latin1/v1/devices","status":200,"body_b64":"WyL/Il0="})",
         "can't reach Vorn Cloud: the answer is not UTF-8 text"},
    };
    std::string script = "[";
    // The script holds only "[" before the first rule, so a size above 1 means that a rule is
    // already there and a comma is due.
    for (const auto& c : cases) script += (script.size() > 1 ? "," : "") + c.rule;
    script += "]";
    test::FakeCloud fake{script};

    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The case name becomes a base path that the client must keep in front of its own route,
        // as in /list/v1/devices.
        Client client{fake.origin() + "/" + c.name, "tok", trusting_the_test_ca()};
        auto r = client.devices();
        std::string got = r ? "ok" : r.error().display();
        std::string_view want = c.expected;
        if (want.ends_with("...")) {
            // Drops the three dots and compares the rest as a prefix, which keeps the JSON
            // reader's own wording out of the test.
            EXPECT_TRUE(got.starts_with(want.substr(0, want.size() - 3))) << got;
        } else {
            EXPECT_EQ(got, want);
        }
    }
    EXPECT_EQ(Client(fake.origin() + "/list", "t", trusting_the_test_ca()).devices()->at(0).name, "Studio");
    // The displayed text of this error mentions neither value, so the challenge and the method are
    // compared on the error itself.
    auto challenge = Client(fake.origin() + "/verify428", "t", trusting_the_test_ca()).devices();
    EXPECT_EQ(challenge.error(), (Error{VerificationRequired{"c1", "v1"}}));
    // The redirect was not followed.
    for (const auto& seen : fake.requests()) EXPECT_NE(seen.path, "/elsewhere") << "followed a redirect";
}

// The calls below, the recorded requests and the wants table are matched by index, so a new call
// needs its entry at the same position.
TEST(ApiClient, sends_each_request_as_the_service_expects) {
    // Logout and signup succeed on any of these blank bodies, while login must refuse "{}" because
    // nothing in it describes a sign-in. The presence answer names a1 twice to show which entry
    // counts.
    std::string script = "[" + answer("POST", "/v1/logout", 200, " \n") + "," + answer("POST", "/v1/signup", 200, "") +
                         "," + answer("POST", "/v1/wake/a1", 200, R"("sent")") + "," +
                         answer("POST", "/v1/oauth/google/desktop", 200, R"({"ticket":"t","verifier":"v"})") + "," +
                         answer("POST", "/v1/login", 200, "{}") + "," +
                         answer("GET", "/v1/presence", 200, R"({"a1":{},"a1":{"login_window":true}})") + "]";
    test::FakeCloud fake{script};
    // Both trailing slashes must go, or the recorded path would not be exactly /v1/logout.
    Client with_token{fake.origin() + "//", "tok", trusting_the_test_ca()};
    Client without{fake.origin(), std::nullopt, trusting_the_test_ca()};

    EXPECT_TRUE(with_token.logout().has_value());
    EXPECT_TRUE(without.signup("me@example.com", "pw", std::nullopt).has_value());
    // The answer is a JSON string, so the quotes are not part of the result.
    EXPECT_EQ(with_token.wake("a1"), Result<std::string>{"sent"});
    EXPECT_EQ(without.oauth_start(Provider::Google, 5000, std::nullopt), (Result<OAuthLaunch>{OAuthLaunch{"t", "v"}}));
    // The call fails on its answer, yet the request was sent and its body is compared below.
    EXPECT_FALSE(without.login("me@example.com", "pw", {"Laptop", Role::Viewer, "K"}).has_value());
    auto presence = with_token.presence();
    ASSERT_TRUE(presence.has_value()) << presence.error().display();
    // The second a1 entry replaced the first, which had no login_window.
    EXPECT_TRUE(presence->at("a1").login_window);

    auto seen = fake.requests();
    // Must stop the test on a mismatch, since the loop below indexes seen by the size of wants.
    ASSERT_EQ(seen.size(), 6u);
    struct Want {
        std::string path, body;
        bool token;
    };
    // A missing invite is left out of the signup body but written as null for the browser sign-in.
    // Posts without arguments still send an empty object, and the GET sends no body.
    const std::vector<Want> wants{
        {"/v1/logout", "{}", true},
        {"/v1/signup", R"({"email":"me@example.com","password":"pw"})", false},
        {"/v1/wake/a1", "{}", true},
        {"/v1/oauth/google/desktop", R"({"port":5000,"invite":null})", false},
        {"/v1/login", R"({"email":"me@example.com","password":"pw","device":{"name":"Laptop","kind":"viewer","key":"K"}})",
         false},
        {"/v1/presence", "", true},
    };
    for (std::size_t i = 0; i < wants.size(); ++i) {
        SCOPED_TRACE(wants[i].path);
        EXPECT_EQ(seen[i].path, wants[i].path);
        EXPECT_EQ(seen[i].body, wants[i].body);
        EXPECT_EQ(seen[i].header("User-Agent"), "VornDesktop-cloud/0.1.0");
        // A client made without a token must leave the header out altogether, not send it empty.
        EXPECT_EQ(seen[i].header("Authorization"), wants[i].token ? std::optional<std::string>{"Bearer tok"} : std::nullopt);
        bool post = seen[i].method == "POST";
        EXPECT_EQ(seen[i].header("content-type"), post ? std::optional<std::string>{"application/json"} : std::nullopt);
        // In HTTP this header lets a client hold back its body until the server agrees, which
        // would cost a round trip on a post.
        EXPECT_FALSE(seen[i].header("Expect").has_value());
    }
}

TEST(ApiClient, fails_as_unreachable_without_leaking_what_it_sent) {
    // The ice answer comes after 3000 ms, well past the 800 ms timeout set below. In the providers
    // answer one unknown name spoils the whole: the known "google" and open_signup are dropped
    // with it.
    std::string script = std::string{"["} + R"({"method":"GET","path":"/v1/ice","status":200,"sleep_ms":3000,"body":"{}"})" + "," +
                         answer("GET", "/v1/oauth/providers", 200, R"({"providers":["google","apple"],"open_signup":true})") +
                         "]";
    test::FakeCloud fake{script};

    Settings quick = trusting_the_test_ca();
    quick.timeout = std::chrono::milliseconds{800};
    auto slow = Client{fake.origin(), "tok", quick}.ice();
    ASSERT_FALSE(slow.has_value());
    EXPECT_TRUE(std::holds_alternative<Unreachable>(slow.error().what)) << slow.error().display();

    // A token that would add a header of its own never leaves this computer.
    auto smuggled = Client{fake.origin(), "tok\r\nX-Evil: 1", trusting_the_test_ca()}.devices();
    ASSERT_FALSE(smuggled.has_value());
    // The message names the header and not its value, so a token cannot reach a log or a dialog
    // through it.
    EXPECT_EQ(smuggled.error().display(), "can't reach Vorn Cloud: the Authorization header holds a control character");
    EXPECT_EQ(smuggled.error().display().find("tok"), std::string::npos);

    // The system's roots alone do not trust the test CA.
    Settings plain;
    // Cleared explicitly so that the outcome does not depend on what a fresh Settings holds.
    plain.extra_root_pem.reset();
    auto untrusted = Client{fake.origin(), "tok", plain}.devices();
    ASSERT_FALSE(untrusted.has_value());
    // A refused certificate is reported as the same kind of error as a timeout, because no answer
    // came from the service in either case.
    EXPECT_TRUE(std::holds_alternative<Unreachable>(untrusted.error().what));

    // Both failed calls were for /v1/devices. Its absence here shows that they stopped before a
    // request reached the service.
    for (const auto& seen : fake.requests()) EXPECT_NE(seen.path, "/v1/devices");

    // Providers never fail: an unknown provider, or no service at all, offers none.
    EXPECT_EQ(Client(fake.origin(), std::nullopt, trusting_the_test_ca()).oauth_providers(), OAuthOptions{});
    // Nothing listens on this port. The same client is asked twice to show the difference:
    // oauth_providers hides the failure behind empty options, while devices reports it.
    auto down = Client(fmt::format("https://127.0.0.1:{}", vd_testsupport::free_port(SOCK_STREAM)), std::nullopt,
                       trusting_the_test_ca());
    EXPECT_EQ(down.oauth_providers(), OAuthOptions{});
    EXPECT_TRUE(std::holds_alternative<Unreachable>(down.devices().error().what));
}

TEST(ApiClient, answers_of_exactly_the_limit_are_read) {
    // The two quotes count towards the limit: 1048574 letters and 2 quotes make 1048576 bytes, the
    // largest answer allowed. The result is the string without its quotes.
    std::string script = R"([{"method":"POST","path":"/v1/wake/a1","status":200,"repeat":["a",1048574],"around":["\"","\""]}])";
    test::FakeCloud fake{script};
    auto woke = Client{fake.origin(), "tok", trusting_the_test_ca()}.wake("a1");
    ASSERT_TRUE(woke.has_value()) << woke.error().display();
    EXPECT_EQ(woke->size(), 1048574u);
}

TEST(ApiClient, websocket_addresses_follow_the_scheme) {
    const std::vector<std::pair<std::string, std::string>> cases{
        {"https://cloud.example.com/", "wss://cloud.example.com/v1/connect/a1"},
        {"http://127.0.0.1:8080/base", "ws://127.0.0.1:8080/base/v1/connect/a1"},
        {"HTTPS://cloud.example.com", "HTTPS://cloud.example.com/v1/connect/a1"},
        {"ftp://x", "ftp://x/v1/connect/a1"},
    };
    for (const auto& [server, url] : cases) EXPECT_EQ(Client(server, std::nullopt).ws_url("/v1/connect/a1"), url);
}

}  // namespace
}  // namespace vd_cloud::api
