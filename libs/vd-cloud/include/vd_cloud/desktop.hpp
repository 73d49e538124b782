#pragma once
// The account dialog's requests: who is signed in on this device, signing in
// with a password (creating the account first when asked) or through the
// browser, the verification code the service may demand, checking a stored
// sign-in, and signing out. Every request blocks on the network and the
// credential store: callers run it off the user-interface thread.

#include "vd_cloud/oauth.hpp"
#include "vd_cloud/records.hpp"
#include "vd_cloud/store.hpp"

#include "vd_base/json.hpp"

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <variant>

namespace vd_cloud::desktop {

struct Status {};
struct Check {};
struct SignIn {
    std::string email;
    std::string name;
    std::string password;
    std::optional<std::string> invite;  // present, even empty: create the account first
};
struct SignInWith {
    Provider provider = Provider::Google;
    std::string name;
    std::optional<std::string> invite;
};
struct Verify {
    std::string name;
    std::string code;
};
struct CancelSignIn {};
struct SignOut {};

using Request = std::variant<Status, Check, SignIn, SignInWith, Verify, CancelSignIn, SignOut>;

constexpr auto json_record(std::type_identity<Status>) { return vd_base::json::RecordForm<Status>{}.tagged("action", "status"); }
constexpr auto json_record(std::type_identity<Check>) { return vd_base::json::RecordForm<Check>{}.tagged("action", "check"); }
constexpr auto json_record(std::type_identity<SignIn>) {
    using namespace vd_base::json::fields;
    return vd_base::json::record(required("email", &SignIn::email), required("name", &SignIn::name),
                                 required("password", &SignIn::password), optional("invite", &SignIn::invite))
        .tagged("action", "signIn");
}
constexpr auto json_record(std::type_identity<SignInWith>) {
    using namespace vd_base::json::fields;
    return vd_base::json::record(required("provider", &SignInWith::provider), required("name", &SignInWith::name),
                                 optional("invite", &SignInWith::invite))
        .tagged("action", "signInWith");
}
constexpr auto json_record(std::type_identity<Verify>) {
    using namespace vd_base::json::fields;
    return vd_base::json::record(required("name", &Verify::name), required("code", &Verify::code))
        .tagged("action", "verify");
}
constexpr auto json_record(std::type_identity<CancelSignIn>) {
    return vd_base::json::RecordForm<CancelSignIn>{}.tagged("action", "cancelSignIn");
}
constexpr auto json_record(std::type_identity<SignOut>) { return vd_base::json::RecordForm<SignOut>{}.tagged("action", "signOut"); }

// The strict reader: tagged by "action", unknown keys skipped, a repeated key refused.
vd_base::json::Result<Request> read_request(const vd_base::json::Value& value);

struct AccountReply {
    std::string server;
    std::string name;
    std::optional<std::string> email;
    std::optional<std::string> message;
    OAuthOptions oauth;
    std::optional<std::string> verify;

    std::string to_json() const;
    bool operator==(const AccountReply&) const = default;
};

constexpr auto json_record(std::type_identity<AccountReply>) {
    using namespace vd_base::json::fields;
    using R = AccountReply;
    return vd_base::json::record(required("server", &R::server), required("name", &R::name),
                                 nullable("email", &R::email), nullable("message", &R::message),
                                 required("oauth", &R::oauth), optional("verify", &R::verify));
}

using Result = std::expected<AccountReply, std::string>;

// What a request reaches besides the service: the credential store and the browser's wait.
struct Context {
    store::CredentialStore* secrets = &vd_platform::credentials::system();
    oauth::Waiting browser = {};
};

// A request after its first stage: a browser sign-in has its grant.
struct Prepared {
    Request request;
    std::optional<OAuthGrant> grant;
};

Result handle(Role role, const Request& request, const Context& context = {});
std::expected<Prepared, std::string> prepare_request(const Request& request, const Context& context = {});
Result dispatch(Role role, const Prepared& prepared, const Context& context = {});

// Nothing, or the sentence that refuses a sign-in with this device name.
std::optional<std::string> check_sign_in_allowed(std::string_view name);
// COMPUTERNAME, else HOSTNAME (each when set and valid text), else the
// system's host name, else "computer"; as given, not trimmed.
std::string default_device_name();
// Writes the role's marker; on failure the role's credentials are deleted.
store::Result<void> enable_role(const std::filesystem::path& marker, Role role,
                                store::CredentialStore& secrets = vd_platform::credentials::system());

// Unicode white space off both ends of UTF-8 text.
std::string_view trim(std::string_view text);

}  // namespace vd_cloud::desktop
