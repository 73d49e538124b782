// The account dialog's requests through the fake service: signing in with a
// password and a verification code, through the browser (and cancelling it),
// checking and signing out, and the refusals that never reach the service.

#include "env.hpp"
#include "fake_cloud.hpp"

#include "vd_cloud/api.hpp"
#include "vd_cloud/desktop.hpp"

#include "vd_net/tcp.hpp"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <fstream>
#include <thread>

using namespace std::chrono_literals;

namespace vd_cloud::desktop {
namespace {

using test::answer;
using test::FakeCloud;
using test::ScopedEnv;

// The built-in service of this test process is a fake on this port (set up by the cloud tests' environment).
std::uint16_t service_port() {
    // Must run after the test environment is set up, since a string_view cannot be made from a
    // null pointer; keep it out of static initialisers.
    std::string_view server = std::getenv("VD_CLOUD_TEST_SERVER");
    auto colon = server.rfind(':');
    return static_cast<std::uint16_t>(std::stoi(std::string{server.substr(colon + 1)}));
}

// All three are 43 characters long, a length the browser sign-in insists on: a verifier one
// shorter is refused below. The underscore shows that the code takes more than letters and digits.
const std::string kCode(43, 'C');
const std::string kTicket(43, 'T');
const std::string kVerifier = std::string(42, 'V') + "_";

struct Account : ::testing::Test {
    vd_testsupport::TempDir tmp{"vd-account"};
    ScopedEnv env;
    std::string key;
    Account() {
        // The forced folder keeps secrets in files of this test alone, and COMPUTERNAME fixes the
        // device name that a status reply offers.
        env.set("VD_CLOUD_DIR", tmp.path().string()).set("VD_CLOUD", std::nullopt).set("COMPUTERNAME", "Desk");
        // Made before any sign-in so that the fake's answers can repeat it; a sign-in whose answer
        // carries another key is refused.
        key = store::signing_key(Role::Viewer).value().public_base64();
    }
    // An empty device_key stands for the fixture's own key. The braces are doubled because fmt
    // reads single ones as placeholders.
    std::string login_body(std::string device_key = {}, std::string kind = "viewer") const {
        return fmt::format(R"({{"token":"tok-9","device":{{"id":"v-1","name":"My laptop","kind":"{}","key":"{}"}},)"
                           R"("account":{{"id":"a-1","email":"me@example.com"}}}})",
                           kind, device_key.empty() ? key : device_key);
    }
    // Both value() calls throw on text that cannot be read, so this is for well-formed requests
    // only.
    static Request req(std::string_view json) { return read_request(vd_base::json::parse(json).value()).value(); }
    bool marker() const { return std::filesystem::exists(store::cloud_dir() / "enabled-viewer"); }
};

std::string providers() { return answer("GET", "/v1/oauth/providers", 200, R"({"providers":["google"],"open_signup":true})"); }

TEST_F(Account, password_and_code_then_check_and_sign_out) {
    // The login answers 428, so the sign-in takes two steps, and the later 401 on the device list
    // plays a service that has dropped the device.
    FakeCloud fake{"[" + answer("POST", "/v1/login", 428, R"({"challenge":"ch-1","verify":"email"})") + "," +
                       answer("POST", "/v1/verify", 200, login_body()) + "," + providers() + "," +
                       answer("GET", "/v1/devices", 401, R"({"error":"gone"})") + "]",
                   service_port()};
    auto status = handle(Role::Viewer, req(R"({"action":"status"})"));
    ASSERT_TRUE(status) << status.error();
    EXPECT_EQ(status->to_json(), fmt::format(R"({{"server":"{}","name":"Desk","email":null,"message":null,)"
                                             R"("oauth":{{"providers":[],"open_signup":false}}}})",
                                             api::DEFAULT_SERVER.server()));
    // A status reply is put together without asking the service, which is why it offers no
    // providers.
    EXPECT_TRUE(fake.requests().empty());

    // Blanks around the address and the device name are dropped in the request that goes out,
    // while the reply gives the name back as it was typed. The reply names the verification method
    // and no address, as nobody is signed in yet.
    auto asked = handle(Role::Viewer, req(R"({"action":"signIn","email":" me@example.com ","name":" My laptop ","password":"pw"})"));
    ASSERT_TRUE(asked) << asked.error();
    EXPECT_EQ(asked->verify, "email");
    EXPECT_EQ(asked->name, " My laptop ");
    EXPECT_EQ(asked->email, std::nullopt);
    auto login = fake.requests().back();
    EXPECT_EQ(login.body, fmt::format(R"({{"email":"me@example.com","password":"pw","device":{{"name":"My laptop","kind":"viewer","key":"{}"}}}})", key));

    // The request does not carry the challenge. The "ch-1" in the recorded body was remembered
    // from the sign-in, so the two calls have to follow each other in one process.
    auto done = handle(Role::Viewer, req(R"({"action":"verify","name":"My laptop","code":" 123456 "})"));
    ASSERT_TRUE(done) << done.error();
    EXPECT_EQ(fake.requests().back().body, R"({"challenge":"ch-1","code":"123456"})");
    EXPECT_EQ(done->email, "me@example.com");
    EXPECT_EQ(done->name, "My laptop");
    // A finished sign-in also leaves the marker that switches the cloud on for the viewer.
    EXPECT_TRUE(marker());
    EXPECT_EQ(handle(Role::Viewer, req(R"({"action":"status"})"))->email, "me@example.com");
    EXPECT_EQ(handle(Role::Viewer, req(R"({"action":"signIn","email":"a","name":"b","password":"c"})")).error(),
              "Sign out of your current account first.");

    // The service no longer knows this device.
    auto checked = handle(Role::Viewer, req(R"({"action":"check"})"));
    // The check itself succeeds. A 401 is not passed on as an error but turned into a signed-out
    // reply: the sign-in and the marker are deleted, and the providers are fetched so that the
    // dialog can offer them again.
    ASSERT_TRUE(checked) << checked.error();
    EXPECT_EQ(checked->message, "This device was signed out. Sign in again to restore access.");
    EXPECT_EQ(checked->email, std::nullopt);
    EXPECT_EQ(checked->oauth.providers, std::vector<Provider>{Provider::Google});
    EXPECT_FALSE(marker());
    EXPECT_EQ(store::read_credentials(Role::Viewer).value(), std::nullopt);
}

TEST_F(Account, sign_out_deletes_first_and_tells_when_the_service_was_not_told) {
    FakeCloud fake{"[" + answer("POST", "/v1/login", 200, login_body()) + "," +
                       answer("POST", "/v1/logout", 503, R"({"error":"down"})") + "," + providers() + "]",
                   service_port()};
    // Here the login answers 200, so one call completes the sign-in. A null invite counts as no
    // invite and goes to login, not signup.
    ASSERT_TRUE(handle(Role::Viewer, req(R"({"action":"signIn","email":"me@example.com","name":"L","password":"pw","invite":null})")));
    auto out = handle(Role::Viewer, req(R"({"action":"signOut"})"));
    ASSERT_TRUE(out) << out.error();
    // The 503 does not undo the local sign-out; the message tells the user what is left to do on
    // the server.
    EXPECT_EQ(out->message, "Signed out locally. Remove this device in the dashboard to revoke access on the server.");
    EXPECT_EQ(out->email, std::nullopt);
    EXPECT_FALSE(marker());
    auto seen = fake.requests();
    ASSERT_EQ(seen.size(), 3u);
    EXPECT_EQ(seen[1].path, "/v1/logout");
    // The logout still carries the token of the sign-in that is being removed, as the service
    // needs it to know which device is leaving.
    EXPECT_EQ(seen[1].header("Authorization"), "Bearer tok-9");
    // Signed out already: still a good reply.
    EXPECT_TRUE(handle(Role::Viewer, req(R"({"action":"signOut"})")));
}

TEST_F(Account, refusals) {
    // One login and one signup are all the script offers; the login answers with a key that is not
    // this device's.
    FakeCloud fake{"[" + answer("POST", "/v1/login", 200, login_body("OTHERKEY")) + "," +
                       answer("POST", "/v1/signup", 428, R"({"challenge":"c","verify":"email"})") + "]",
                   service_port()};
    struct Case {
        std::string request;
        std::optional<std::string> vd_cloud;
        std::string text;
    };
    const std::vector<Case> cases{
        {R"({"action":"signIn","email":"   ","name":"L","password":"pw"})", {}, "Enter your email and password."},
        {R"({"action":"signIn","email":"a@b","name":"L","password":""})", {}, "Enter your email and password."},
        {R"({"action":"signIn","email":"a@b","name":")" + std::string(101, 'x') + R"(","password":"pw"})", {},
         "Enter a short device name."},
        {R"({"action":"signIn","email":"a@b","name":" \u3000 ","password":"pw"})", {}, "Enter a short device name."},
        {R"({"action":"signIn","email":"a@b","name":"L","password":"pw"})", "0", "Vorn Cloud is disabled by VD_CLOUD."},
        {R"({"action":"verify","name":"L","code":"1"})", {}, "Please sign in again."},
        {R"({"action":"signIn","email":"a@b","name":"L","password":"pw"})", {}, "Device changed during verification. Sign in again."},
        {R"({"action":"signIn","email":"a@b","name":"L","password":"pw","invite":""})", {},
         "Complete verification in the latest Vorn Desktop app."},
        {R"({"action":"verify","name":"L","code":"1"})", {}, "Please sign in again."},
    };
    for (const auto& c : cases) {
        // Set for each case, and unset where the case gives no value, so that the "0" does not
        // reach the cases after it.
        env.set("VD_CLOUD", c.vd_cloud);
        auto r = handle(Role::Viewer, req(c.request));
        ASSERT_FALSE(r) << c.request;
        EXPECT_EQ(r.error(), c.text) << c.request;
    }
    // The login with the wrong key did return a token, and nothing of it was kept.
    EXPECT_EQ(store::read_credentials(Role::Viewer).value(), std::nullopt);
    auto seen = fake.requests();
    // Only the login and the signup reached the service; the other cases were refused on this
    // computer.
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[1].body, R"({"email":"a@b","password":"pw","invite":""})");
}

TEST(Requests, are_read_strictly) {
    // Unknown members are ignored and a null invite is accepted. A repeated member, an unknown
    // provider or action, and a missing code each make the request unreadable.
    const std::pair<const char*, bool> cases[] = {
        {R"({"action":"status","extra":1})", true},
        {R"({"action":"status","action":"status"})", false},
        {R"({"action":"signInWith","provider":"github","name":"L"})", false},
        {R"({"action":"signInWith","provider":"microsoft","name":"L","invite":null})", true},
        {R"({"action":"verify","name":"L"})", false},
        {R"({"action":"nothing"})", false},
    };
    for (auto [text, ok] : cases) EXPECT_EQ(read_request(vd_base::json::parse(text).value()).has_value(), ok) << text;
}

TEST(DeviceName, falls_back_in_order) {
    ScopedEnv env;
    env.set("COMPUTERNAME", "A").set("HOSTNAME", "B");
    EXPECT_EQ(default_device_name(), "A");
    env.set("COMPUTERNAME", std::nullopt);
    EXPECT_EQ(default_device_name(), "B");
    // This byte is not valid UTF-8, so the variable is passed over and the system's host name is
    // next.
    env.set("HOSTNAME", "\xff");
    // Zeroed and filled to one less than its size, so the name ends in a null even if gethostname
    // cuts it short.
    char host[256] = {};
    ::gethostname(host, sizeof host - 1);
    EXPECT_EQ(default_device_name(), std::string{host}.empty() ? "computer" : host);
}

// Sends `text` to the listener at `port` and gives what came back.
std::string visit(std::uint16_t port, const std::string& text) {
    auto c = vd_net::TcpStream::connect(vd_net::SocketAddress::loopback_v4(port), 2s);
    // A text of its own, because an empty result means that the listener took the connection and
    // closed it without a reply.
    if (!c) return "no connection";
    (void)c->set_read_timeout(3s);
    (void)c->write_all(vd_net::as_bytes(text));
    std::string got;
    std::array<std::byte, 1024> buf;
    // Collects until the other side closes, or until a read fails or runs into the 3 second limit.
    // A failed write is not reported, since only the reply matters to the callers.
    while (auto n = c->read(buf)) {
        if (*n == 0) break;
        got.append(reinterpret_cast<const char*>(buf.data()), *n);
    }
    return got;
}

TEST_F(Account, browser_sign_in_takes_only_a_good_redirect) {
    FakeCloud fake{"[" + answer("POST", "/v1/oauth/google/desktop", 200,
                                fmt::format(R"({{"ticket":"{}","verifier":"{}"}})", kTicket, kVerifier)) +
                       "," + answer("POST", "/v1/oauth/redeem", 200, login_body()) + "]",
                   service_port()};
    std::vector<std::string> opened;
    std::vector<std::string> answers;
    // Declared after answers, so it is destroyed first: its destructor joins the thread while the
    // vector it writes to still exists.
    std::jthread browser;
    Context context;
    context.browser.open = [&](const std::string& address) -> std::expected<void, std::string> {
        opened.push_back(address);
        auto body = fake.requests().back().body;
        // The number after the first colon of the recorded body is the listener's port: for
        // {"port":5000,"invite":null} stoi reads 5000 and stops at the comma.
        auto port = static_cast<std::uint16_t>(std::stoi(body.substr(body.find(':') + 1)));
        auto host = "Host: 127.0.0.1:" + std::to_string(port) + "\r\n";
        // The visits need a thread of their own, because open has to return before handle goes on
        // to wait for the redirect. The port and the host line are copied, as they end with this
        // call.
        browser = std::jthread{[&answers, port, host] {
            // Each of the first seven differs from a good redirect in one point: the host name, a
            // second Host line, the method, a query, a character the code may not have, the path,
            // and the size of the headers. The last is good and spells HOST in capitals, since
            // header names ignore case. It comes last because it ends the wait.
            const std::string hostile[] = {
                "GET /oauth/" + kCode + " HTTP/1.1\r\nHost: localhost:" + std::to_string(port) + "\r\n\r\n",
                "GET /oauth/" + kCode + " HTTP/1.1\r\n" + host + host + "\r\n",
                "POST /oauth/" + kCode + " HTTP/1.1\r\n" + host + "\r\n",
                "GET /oauth/" + kCode + "?x=1 HTTP/1.1\r\n" + host + "\r\n",
                "GET /oauth/" + kCode.substr(1) + "= HTTP/1.1\r\n" + host + "\r\n",
                "GET /other/" + kCode + " HTTP/1.1\r\n" + host + "\r\n",
                "GET /oauth/" + kCode + " HTTP/1.1\r\n" + host + "X: " + std::string(17000, 'a') + "\r\n\r\n",
                "GET /oauth/" + kCode + " HTTP/1.1\r\nHOST: 127.0.0.1:" + std::to_string(port) + "\r\n\r\n",
            };
            for (const auto& text : hostile) answers.push_back(visit(port, text));
        }};
        return {};
    };
    auto r = handle(Role::Viewer, req(R"({"action":"signInWith","provider":"google","name":"L"})"), context);
    // Handle can return before the thread has read its last reply, so the join has to come before
    // answers is looked at.
    browser.join();
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(r->email, "me@example.com");
    ASSERT_EQ(opened.size(), 1u);
    // Only the ticket goes into the address the browser sees; the verifier stays here until the
    // redeem request.
    EXPECT_EQ(opened[0], api::DEFAULT_SERVER.server() + "/v1/oauth/launch/" + kTicket);
    ASSERT_EQ(answers.size(), 8u);
    // The bad requests get no reply at all, and the listener keeps waiting after each of them.
    for (std::size_t i = 0; i + 1 < answers.size(); ++i) EXPECT_EQ(answers[i], "") << i;
    EXPECT_TRUE(answers.back().starts_with("HTTP/1.1 200 OK\r\n")) << answers.back();
    // The size of the complete reply, headers included, so a change to the page's text needs a new
    // number here.
    EXPECT_EQ(answers.back().size(), 373u);
    auto redeem = fake.requests().back();
    EXPECT_EQ(redeem.path, "/v1/oauth/redeem");
    EXPECT_NE(redeem.body.find(R"("code":")" + kCode + R"(","verifier":")" + kVerifier + "\""), std::string::npos) << redeem.body;
}

TEST_F(Account, browser_sign_in_ends_on_cancel_or_deadline) {
    // The google answer carries a verifier that is one character short; the last part of the test
    // relies on it.
    FakeCloud fake{"[" + answer("POST", "/v1/oauth/microsoft/desktop", 200,
                                fmt::format(R"({{"ticket":"{}","verifier":"{}"}})", kTicket, kVerifier)) +
                       "," + answer("POST", "/v1/oauth/google/desktop", 200,
                                    fmt::format(R"({{"ticket":"{}","verifier":"{}"}})", kTicket, kVerifier.substr(1))) +
                       "]",
                   service_port()};
    // The deadline on a clock that moves only when the wait sleeps.
    auto now = std::chrono::steady_clock::time_point{};
    Context context;
    context.browser.now = [&] { return now; };
    // Sleeping moves the clock by exactly the time asked for, so the wait reaches its deadline at
    // once in real time.
    context.browser.sleep = [&](std::chrono::milliseconds d) { now += d; };
    context.browser.open = [](const std::string&) -> std::expected<void, std::string> { return {}; };
    auto late = handle(Role::Viewer, req(R"({"action":"signInWith","provider":"microsoft","name":"L"})"), context);
    EXPECT_EQ(late.error(), "Browser sign-in timed out. Please try again.");

    int sleeps = 0;
    // This sleep leaves the clock still, so the deadline cannot come and only the cancellation can
    // end the wait.
    context.browser.sleep = [&](std::chrono::milliseconds) {
        if (++sleeps == 3) {
            // Cancels from inside the waiting call, on the same thread. A plain mutex held by
            // handle during the wait would block here for good.
            EXPECT_TRUE(handle(Role::Viewer, req(R"({"action":"cancelSignIn"})")));
        }
    };
    auto cancelled = handle(Role::Viewer, req(R"({"action":"signInWith","provider":"microsoft","name":"L"})"), context);
    EXPECT_EQ(cancelled.error(), "Sign-in cancelled.");

    bool opened = false;
    context.browser.open = [&](const std::string&) -> std::expected<void, std::string> {
        opened = true;
        return {};
    };
    EXPECT_EQ(handle(Role::Viewer, req(R"({"action":"signInWith","provider":"google","name":"L"})"), context).error(),
              "Invalid response from Vorn Cloud.");
    // The short verifier is noticed before the browser is started, so the user is not sent to a
    // sign-in that cannot finish.
    EXPECT_FALSE(opened);
    EXPECT_EQ(store::read_credentials(Role::Viewer).value(), std::nullopt);
}

TEST(OpenBrowser, counts_a_started_opener_and_refuses_a_failed_one) {
    ScopedEnv env;
    env.set("VD_OPEN_PROGRAM", "/bin/true");
    EXPECT_TRUE(oauth::open_browser("https://example.invalid/"));
    env.set("VD_OPEN_PROGRAM", "/bin/false");
    // An opener that starts but soon exits with a failure is reported, just as one that cannot be
    // started is.
    EXPECT_EQ(oauth::open_browser("https://example.invalid/").error(), "Could not open your browser.");
    env.set("VD_OPEN_PROGRAM", "/nonexistent/opener");
    EXPECT_FALSE(oauth::open_browser("https://example.invalid/"));
    // An opener that stays (as some desktops' do) is not waited for.
    env.set("VD_OPEN_PROGRAM", "/usr/bin/sleep");
    // The address is handed to the program as its argument, so "10" makes sleep run for ten
    // seconds, and the call must report success without waiting for it to end.
    EXPECT_TRUE(oauth::open_browser("10"));
}

}  // namespace
}  // namespace vd_cloud::desktop
