/*
 * Carries out the desktop app's account requests: status, check, sign-in, verification and
 * sign-out. `handle` first runs `prepare_request`, which may wait for the browser and holds no
 * lock, then `dispatch`, which runs one request at a time. A sign-in that needs a code leaves its
 * challenge in `pending`, and a later `Verify` for the same role picks it up. The request lock is
 * taken before the pending lock; keep that order.
 */
#include "vd_cloud/desktop.hpp"

#include "vd_cloud/api.hpp"
#include "vd_cloud/cloud.hpp"

#include "vd_base/utf8.hpp"

#include <cstdlib>
#include <exception>
#include <mutex>

#include <unistd.h>

namespace vd_cloud::desktop {
namespace {

const std::string kStorage = "Could not access saved Vorn Cloud credentials. ";

// A process-wide lock that an unexpected failure while it is held marks
// broken for the rest of the process.
struct BreakableLock {
    // Guards `broken` as well as whatever the lock stands for.
    std::mutex mutex;
    bool broken = false;  // under `mutex`
};

BreakableLock& request_lock() {
    static BreakableLock l;
    return l;
}

BreakableLock& pending_lock() {
    static BreakableLock l;
    return l;
}

// Holds the lock for a scope and notices whether the scope is left by an exception. An ordinary
// error return doesn't mark the lock broken.
class Held {
public:
    // The count is compared with a later one instead of with zero, so a guard made while another
    // exception is already unwinding isn't misled: 1 on entry and 1 on exit means nothing new was
    // thrown.
    explicit Held(BreakableLock& l) : lock_(l), guard_(l.mutex), exceptions_(std::uncaught_exceptions()) {}
    Held(const Held&) = delete;
    Held& operator=(const Held&) = delete;
    ~Held() {
        // This body runs before `guard_` is destroyed, so the flag is still written under the
        // mutex.
        if (std::uncaught_exceptions() > exceptions_) lock_.broken = true;
    }
    bool broken() const { return lock_.broken; }

private:
    BreakableLock& lock_;
    std::lock_guard<std::mutex> guard_;
    int exceptions_;
};

// What must survive between the answer that asks for a code and the request that brings it. It
// lives in memory only, so a restart means signing in again.
struct Pending {
    Role role;
    std::string challenge;
};
// Under the pending lock.
std::optional<Pending> pending;

api::Client default_client() { return api::Client{api::DEFAULT_SERVER.server(), std::nullopt}; }

// Text that isn't UTF-8 counts as unset.
std::optional<std::string> env_text(const char* name) {
    const char* v = std::getenv(name);
    if (v == nullptr || !vd_base::utf8::valid(v)) return std::nullopt;
    return std::string{v};
}

bool cloud_forced_off() {
    const char* v = std::getenv("VD_CLOUD");
    return v != nullptr && (std::string_view{v} == "false" || std::string_view{v} == "0");
}

void fill_signed_in(AccountReply& reply, const Credentials& c) {
    reply.server = c.server;
    reply.name = c.device.name;
    reply.email = c.account.email;
}

// Runs under the request lock held by `dispatch` and keeps the pending lock throughout, network
// calls included, so that no other sign-in can replace the challenge midway.
Result sign_in(Role role, const Prepared& prepared, const std::optional<Credentials>& stored,
               const std::filesystem::path& marker, AccountReply reply, const Context& context) {
    Held held{pending_lock()};
    if (held.broken()) return std::unexpected(std::string{"Restart the app to verify."});
    const bool verifying = std::holds_alternative<Verify>(prepared.request);
    // A new sign-in drops an earlier challenge even if it then fails; only `Verify` may use one.
    if (!verifying) pending.reset();

    // Request kinds without a `name` member give an empty name.
    std::string name = std::visit(
        [](const auto& r) -> std::string {
            if constexpr (requires { r.name; }) {
                return r.name;
            } else {
                return {};
            }
        },
        prepared.request);
    reply.name = name;
    if (stored) return std::unexpected(std::string{"Sign out of your current account first."});
    if (auto refused = check_sign_in_allowed(name)) return std::unexpected(std::move(*refused));
    auto key = store::signing_key(role, *context.secrets);
    if (!key) return std::unexpected(kStorage + key.error().text);
    DeviceRegistration device{std::string{trim(name)}, role, key->public_base64()};
    auto client = default_client();

    // This starting error never reaches the caller: each branch below either returns or assigns
    // `answer`.
    api::Result<LoginResponse> answer = std::unexpected(api::Error{api::Unreachable{}});
    if (const auto* v = std::get_if<Verify>(&prepared.request)) {
        // A challenge belongs to the role that started it, so a code entered for the other role is
        // refused.
        if (!pending || pending->role != role) return std::unexpected(std::string{"Please sign in again."});
        answer = client.verify(pending->challenge, trim(v->code));
    } else if (std::holds_alternative<SignInWith>(prepared.request)) {
        if (!prepared.grant) return std::unexpected(std::string{"Finish signing in with your browser."});
        answer = client.oauth_redeem(*prepared.grant, device);
    } else {
        const auto& s = std::get<SignIn>(prepared.request);
        auto email = trim(s.email);
        if (email.empty() || s.password.empty()) return std::unexpected(std::string{"Enter your email and password."});
        // An invite, even an empty one, means the account is created first; the login below then
        // registers this device.
        if (s.invite) {
            auto made = client.signup(email, s.password, std::string{trim(*s.invite)});
            if (!made) return std::unexpected(made.error().display());
        }
        answer = client.login(email, s.password, device);
    }

    if (!answer) {
        // `pending` is set only here. Any other failure leaves it alone, so after a mistyped code
        // the user can try again with the same challenge.
        if (const auto* more = std::get_if<api::VerificationRequired>(&answer.error().what)) {
            pending = Pending{role, more->challenge};
            reply.verify = more->verify;
            return reply;
        }
        return std::unexpected(answer.error().display());
    }

    pending.reset();
    // The signing key is read anew for each request, so it may differ from the one sent before
    // verification. Saving such a sign-in would leave a key that doesn't match the registered
    // device, which `install` refuses.
    if (answer->device.key != device.key || answer->device.kind != role)
        return std::unexpected(std::string{"Device changed during verification. Sign in again."});
    reply.name = answer->device.name;
    reply.email = answer->account.email;
    auto credentials = answer->credentials(api::DEFAULT_SERVER.server());
    // The sign-in is saved before the marker is written, so the role isn't switched on by a marker
    // with no credentials behind it.
    auto saved = store::save_credentials(credentials, *context.secrets);
    if (saved) saved = enable_role(marker, role, *context.secrets);
    // The service has already issued a token that this computer can't keep, so it is asked to end
    // that session. The result is ignored because the storage error is the one to report.
    if (!saved) {
        (void)api::Client{credentials.server, credentials.token}.logout();
        return std::unexpected(kStorage + saved.error().text);
    }
    return reply;
}

}  // namespace

vd_base::json::Result<Request> read_request(const vd_base::json::Value& value) {
    return vd_base::json::read<Request>(value);
}

std::string AccountReply::to_json() const { return vd_base::json::to_text(*this); }

std::string_view trim(std::string_view text) { return vd_base::utf8::trim(text); }

std::optional<std::string> check_sign_in_allowed(std::string_view name) {
    if (cloud_forced_off()) return "Vorn Cloud is disabled by VD_CLOUD.";
    auto trimmed = trim(name);
    // The size is in bytes after trimming: 100 pass and 101 don't, so a name of two-byte
    // characters may have 50.
    if (trimmed.empty() || trimmed.size() > 100) return "Enter a short device name.";
    return std::nullopt;
}

std::string default_device_name() {
    if (auto v = env_text("COMPUTERNAME")) return *v;
    if (auto v = env_text("HOSTNAME")) return *v;
    // The buffer is zeroed and its last byte withheld from the call, so the name ends in a zero
    // even if it was cut short.
    char host[256] = {};
    if (::gethostname(host, sizeof host - 1) == 0 && host[0] != '\0' && vd_base::utf8::valid(host)) return host;
    return "computer";
}

store::Result<void> enable_role(const std::filesystem::path& marker, Role role, store::CredentialStore& secrets) {
    std::error_code ec;
    std::filesystem::create_directories(marker.parent_path(), ec);
    if (ec) return std::unexpected(store::Error{ec.message()});
    auto written = store::write_atomic(marker, "enabled");
    // Without its marker the role could stay off while a sign-in lies in the store, so the sign-in
    // is removed again. The write error is still what the caller gets.
    if (!written) (void)store::delete_credentials(role, secrets);
    return written;
}

std::expected<Prepared, std::string> prepare_request(const Request& request, const Context& context) {
    // Raised before `dispatch` takes the request lock, so a cancel takes effect without waiting
    // for a request in progress.
    if (std::holds_alternative<CancelSignIn>(request)) oauth::generation().fetch_add(1);
    if (const auto* with = std::get_if<SignInWith>(&request)) {
        // Asked before the browser opens, to spare the user a sign-in that `sign_in` would refuse
        // afterwards.
        if (auto refused = check_sign_in_allowed(with->name)) return std::unexpected(std::move(*refused));
        auto grant = oauth::sign_in_with_browser(with->provider, with->invite, context.browser);
        if (!grant) return std::unexpected(std::move(grant.error()));
        return Prepared{request, std::move(*grant)};
    }
    return Prepared{request, std::nullopt};
}

Result dispatch(Role role, const Prepared& prepared, const Context& context) {
    Held held{request_lock()};
    if (held.broken()) return std::unexpected(std::string{"Restart the app to sign in."});
    AccountReply reply{api::DEFAULT_SERVER.server(), default_device_name(), std::nullopt, std::nullopt, {}, std::nullopt};
    // Must stay the same path that `enabled_for` looks for, or a saved sign-in would not switch
    // the role on.
    auto marker = store::cloud_dir() / ("enabled-" + std::string{role_name(role)});
    std::optional<Credentials> stored;
    // For a role that is off the store isn't read at all, and the request goes on as if nobody
    // were signed in.
    if (enabled_for(role)) {
        auto read = store::read_credentials(role, *context.secrets);
        if (!read) return std::unexpected(kStorage + read.error().text);
        stored = std::move(*read);
    }

    const auto& request = prepared.request;
    if (std::holds_alternative<SignIn>(request) || std::holds_alternative<SignInWith>(request) ||
        std::holds_alternative<Verify>(request))
        return sign_in(role, prepared, stored, marker, std::move(reply), context);

    if (std::holds_alternative<Check>(request) && stored) {
        // Listing the devices serves as the test of the token. Only a 401 proves it dead; with any
        // other failure the sign-in is kept and shown with a message, so being offline doesn't
        // sign anyone out.
        auto listed = api::Client{stored->server, stored->token}.devices();
        if (listed) {
            fill_signed_in(reply, *stored);
        } else if (std::holds_alternative<api::NotSignedIn>(listed.error().what)) {
            // The marker goes only after the credentials are gone. If deletion fails the role
            // stays enabled, and a later check can find the sign-in and try again.
            if (auto gone = store::delete_credentials(role, *context.secrets); !gone)
                return std::unexpected(kStorage + gone.error().text);
            (void)store::remove_if_exists(marker);
            reply.message = "This device was signed out. Sign in again to restore access.";
        } else {
            reply.message = "Could not verify this sign-in. Check your connection.";
            fill_signed_in(reply, *stored);
        }
    } else if (std::holds_alternative<SignOut>(request) && stored) {
        // Local removal comes first, so signing out works offline too. The token for the server
        // call comes from the copy in `stored`.
        if (auto gone = store::delete_credentials(role, *context.secrets); !gone)
            return std::unexpected(kStorage + gone.error().text);
        (void)store::remove_if_exists(marker);
        auto out = api::Client{stored->server, stored->token}.logout();
        // A 401 means the session had already ended, so there is nothing to warn about.
        if (!out && !std::holds_alternative<api::NotSignedIn>(out.error().what))
            reply.message = "Signed out locally. Remove this device in the dashboard to revoke access on the server.";
    } else if ((std::holds_alternative<Status>(request) || std::holds_alternative<CancelSignIn>(request)) && stored) {
        fill_signed_in(reply, *stored);
    }

    // The provider list costs a network call, so it is fetched only when the reply shows no
    // account. `Status` and `CancelSignIn` never fetch it.
    if (!reply.email && (std::holds_alternative<Check>(request) || std::holds_alternative<SignOut>(request)))
        reply.oauth = default_client().oauth_providers();
    return reply;
}

Result handle(Role role, const Request& request, const Context& context) {
    auto prepared = prepare_request(request, context);
    if (!prepared) return std::unexpected(std::move(prepared.error()));
    return dispatch(role, *prepared, context);
}

}  // namespace vd_cloud::desktop
