/*
 * Talks to the cloud service over HTTP and turns each outcome into a typed value or one of four
 * error kinds. The public calls build a JSON body where one is needed and pass it with a path to
 * `request`, while `exchange` performs the HTTP round trip and sorts the answer by status. A
 * client holds just its server, token and settings, and these calls are const. The built-in server
 * and the test certificate are read from the environment once and then kept for the process.
 */
#include "vd_cloud/api.hpp"

#include "http.hpp"

#include "vd_base/utf8.hpp"

#include <fmt/format.h>

#include <cstdlib>
#include <fstream>
#include <mutex>
#include <sstream>

#ifndef VD_CLOUD_SERVER
// Used when the build doesn't define the macro itself.
#define VD_CLOUD_SERVER "https://cloud.vorndesktop.com"
#endif

namespace vd_cloud::api {
namespace {

// 1 << 20 is 1,048,576 bytes; `exchange` hands it to the HTTP layer as the limit on an answer's
// body.
constexpr std::size_t max_answer = 1 << 20;
constexpr std::string_view user_agent = "VornDesktop-cloud/0.1.0";

struct Built {
    std::string server;
    std::string environment;
};

// The function-local static is initialised once, even when several threads call first. A change to
// the environment after that call has no effect, and the returned reference stays valid until the
// process ends its statics.
const Built& built() {
    static const Built b = [] {
        const char* test = std::getenv("VD_CLOUD_TEST_SERVER");
        // An empty variable counts as unset, so the compiled-in server is used.
        std::string server = test && *test ? test : VD_CLOUD_SERVER;
        while (!server.empty() && server.back() == '/') server.pop_back();
        return Built{std::move(server), "production"};
    }();
    return b;
}

// The result is a view into the argument, so it must not outlive that text. Text of slashes alone
// becomes empty.
std::string_view trim_trailing_slashes(std::string_view s) {
    while (!s.empty() && s.back() == '/') s.remove_suffix(1);
    return s;
}

}  // namespace

const std::string& DefaultServer::server() const { return built().server; }
const std::string& DefaultServer::environment() const { return built().environment; }

// Read once and kept, like the server. No variable, an empty one or a file that can't be opened
// all give no certificate, without a message.
const std::optional<std::string>& test_ca() {
    static const std::optional<std::string> pem = []() -> std::optional<std::string> {
        const char* path = std::getenv("VD_CLOUD_TEST_CA");
        if (!path || !*path) return std::nullopt;
        std::ifstream in{path, std::ios::binary};
        if (!in) return std::nullopt;
        std::ostringstream text;
        text << in.rdbuf();
        return text.str();
    }();
    return pem;
}

// `Show` needs an overload for each kind in `what`, or the visit won't compile. A `Service` error
// with status 503 and message "busy" reads "Vorn Cloud said 503: busy". The text for
// `VerificationRequired` leaves out the challenge, which callers must take from the error itself.
std::string Error::display() const {
    struct Show {
        std::string operator()(const NotSignedIn& e) const { return fmt::format("not signed in: {}", e.message); }
        std::string operator()(const Service& e) const {
            return fmt::format("Vorn Cloud said {}: {}", e.status, e.message);
        }
        std::string operator()(const Unreachable& e) const { return fmt::format("can't reach Vorn Cloud: {}", e.text); }
        std::string operator()(const VerificationRequired&) const {
            return "Complete verification in the latest Vorn Desktop app.";
        }
    };
    return std::visit(Show{}, what);
}

// Trailing slashes go because the paths used here start with one: joining them to a server that
// ends in "/" would give "//v1/login".
Client::Client(std::string_view server, std::optional<std::string> token, Settings settings)
    : server_(trim_trailing_slashes(server)), token_(std::move(token)), settings_(std::move(settings)) {}

// An answer that arrived but couldn't be read counts as `Unreachable`, so callers handle it like a
// connection failure. The text names the path and the reader's reason.
std::unexpected<Error> Client::bad_answer(std::string_view path, const vd_base::json::Error& why) {
    return std::unexpected(Error{Unreachable{fmt::format("bad answer from {}: {}", path, why.text())}});
}

// Returns the body text of a 2xx answer; any other outcome becomes an `Error`. Failures of the
// transport come back as `Unreachable`, with no status to look at.
Result<std::string> Client::exchange(Method method, std::string_view path, std::optional<std::string_view> body) const {
    http::Request r;
    r.post = method == Method::Post;
    r.url = server_ + std::string(path);
    r.headers.emplace_back("User-Agent", user_agent);
    if (r.post) r.headers.emplace_back("content-type", "application/json");
    if (token_) r.headers.emplace_back("Authorization", "Bearer " + *token_);
    // A POST without a body still sends an empty JSON object, which agrees with the content type
    // set above.
    if (r.post) r.body = body.value_or("{}");
    r.timeout = settings_.timeout;
    r.max_body = max_answer;
    // Borrowed from this client's settings, so the client must outlive the exchange.
    r.extra_root_pem = &settings_.extra_root_pem;

    auto answer = http::exchange(r);
    if (!answer) return std::unexpected(Error{Unreachable{std::move(answer.error())}});
    // Checked before the body is parsed or copied into an error message, so neither has to deal
    // with broken text.
    if (!vd_base::utf8::valid(answer->body)) return std::unexpected(Error{Unreachable{"the answer is not UTF-8 text"}});
    const auto status = answer->status;

    // Only an answer with both strings, `challenge` and `verify`, becomes `VerificationRequired`.
    // If it doesn't parse or one is missing, control falls through to the code below, which
    // reports a `Service` error with status 428.
    if (status == 428) {
        if (auto v = vd_base::json::parse(answer->body); v) {
            const auto* challenge = v->find("challenge");
            const auto* verify = v->find("verify");
            if (challenge && verify && challenge->as_string() && verify->as_string())
                return std::unexpected(Error{VerificationRequired{*challenge->as_string(), *verify->as_string()}});
        }
    } else if (status >= 200 && status <= 299) {
        // A blank success body, such as that of a 204, becomes the JSON text "null", so that a
        // JSON reader still gets a complete document.
        if (answer->body.find_first_not_of(" \t\r\n") == std::string::npos) return std::string{"null"};
        return std::move(answer->body);
    }
    // The message is the service's `error` field when the body has that form, otherwise the whole
    // body as it came.
    auto api = vd_proto::ApiError::from_json(answer->body);
    std::string message = api ? api->error : answer->body;
    // 401 has its own kind because callers act on it: the desktop code drops the stored sign-in,
    // while other statuses leave it in place.
    if (status == 401) return std::unexpected(Error{NotSignedIn{std::move(message)}});
    return std::unexpected(Error{Service{status, std::move(message)}});
}

Result<LoginResponse> Client::login(std::string_view email, std::string_view password,
                                    const DeviceRegistration& device) const {
    auto body = write(LoginRequest{std::string(email), std::string(password), device});
    return request<LoginResponse>(Method::Post, "/v1/login", body);
}

Result<void> Client::signup(std::string_view email, std::string_view password,
                            std::optional<std::string> invite) const {
    auto body = write(SignupRequest{std::string(email), std::string(password), std::move(invite)});
    // Only success or failure is passed on, so a new account still needs a `login` call to get a
    // token.
    auto r = request<Ignored>(Method::Post, "/v1/signup", body);
    if (!r) return std::unexpected(std::move(r.error()));
    return {};
}

Result<LoginResponse> Client::verify(std::string_view challenge, std::string_view code) const {
    auto body = write(VerifyRequest{std::string(challenge), std::string(code)});
    return request<LoginResponse>(Method::Post, "/v1/verify", body);
}

Result<void> Client::logout() const {
    auto r = request<Ignored>(Method::Post, "/v1/logout");
    if (!r) return std::unexpected(std::move(r.error()));
    return {};
}

// A failure gives default options instead of an error, so the caller can't tell the two apart and
// can go on with its reply.
OAuthOptions Client::oauth_providers() const {
    auto r = request<OAuthOptions>(Method::Get, "/v1/oauth/providers");
    if (!r) return OAuthOptions{};
    return std::move(*r);
}

Result<OAuthLaunch> Client::oauth_start(Provider provider, std::uint16_t port, std::optional<std::string> invite) const {
    auto body = write(OAuthStartRequest{port, std::move(invite)});
    return request<OAuthLaunch>(Method::Post, fmt::format("/v1/oauth/{}/desktop", provider_name(provider)), body);
}

Result<LoginResponse> Client::oauth_redeem(const OAuthGrant& grant, const DeviceRegistration& device) const {
    auto body = write(RedeemRequest{grant, device});
    return request<LoginResponse>(Method::Post, "/v1/oauth/redeem", body);
}

Result<IceResponse> Client::ice() const { return request<IceResponse>(Method::Get, "/v1/ice"); }

Result<std::vector<Device>> Client::devices() const { return request<std::vector<Device>>(Method::Get, "/v1/devices"); }

Result<PresenceMap> Client::presence() const { return request<PresenceMap>(Method::Get, "/v1/presence"); }

Result<std::string> Client::wake(std::string_view device_id) const {
    return request<std::string>(Method::Post, fmt::format("/v1/wake/{}", device_id));
}

std::string Client::ws_url(std::string_view path) const {
    std::string base;
    if (server_.starts_with("https://")) {
        base = "wss://" + server_.substr(8);
    } else if (server_.starts_with("http://")) {
        base = "ws://" + server_.substr(7);
    } else {
        base = server_;
    }
    return base + std::string(path);
}

}  // namespace vd_cloud::api
