#pragma once
// The records of the cloud account service: its answers, the bodies this
// program sends, and the sign-in kept on this computer. Every answer is
// untrusted: each record is read strictly by its one form (a repeated key, a
// wrong type, an unknown enumeration text or a missing required key refuses
// the whole answer), and only `Credentials` and the request bodies are written.

#include "vd_base/json.hpp"

#include "vd_proto/cloud.hpp"
#include "vd_proto/host.hpp"
#include "vd_signal/ice.hpp"

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

namespace vd_cloud {

using vd_proto::cloud::Account;
using vd_proto::cloud::Device;
using vd_proto::cloud::Role;
using vd_signal::IceServer;

// Browser sign-in providers.
enum class Provider { Google, Microsoft };

constexpr auto json_names(std::type_identity<Provider>) {
    return std::array<std::string_view, 2>{"google", "microsoft"};
}

std::string_view role_name(Role role);
std::optional<Role> role_from_name(std::string_view text);
std::string_view provider_name(Provider provider);
std::optional<Provider> provider_from_name(std::string_view text);

// The sign-in of one role on this computer, as the store keeps it.
struct Credentials {
    std::string server;  // the service this sign-in belongs to
    std::string token;   // bearer token: never logged, never in an error text
    Device device;       // this computer as the service registered it
    Account account;

    bool operator==(const Credentials&) const = default;
};

// The answer of a sign-in, a verification and a browser sign-in redemption.
struct LoginResponse {
    std::string token;
    Device device;
    Account account;

    Credentials credentials(std::string server) const;
    bool operator==(const LoginResponse&) const = default;
};

struct OAuthOptions {
    std::vector<Provider> providers;
    bool open_signup = false;
    bool operator==(const OAuthOptions&) const = default;
};

struct OAuthLaunch {
    std::string ticket;
    std::string verifier;
    bool operator==(const OAuthLaunch&) const = default;
};

struct IceResponse {
    std::vector<IceServer> servers;
    std::uint64_t ttl = 0;  // read, not used
    bool operator==(const IceResponse&) const = default;
};

// What the service knows of one device beyond `Device`.
struct Presence {
    bool login_window = false;
    bool file_vault = false;
    std::optional<vd_proto::WakeInfo> wake;
    bool operator==(const Presence&) const = default;
};

// Device id -> presence; a later repeat of an id replaces the earlier one.
using PresenceMap = std::map<std::string, Presence>;

// The device being signed in.
struct DeviceRegistration {
    std::string name;
    Role kind = Role::Viewer;
    std::string key;  // the public signing key, standard Base64
    bool operator==(const DeviceRegistration&) const = default;
};

struct LoginRequest {
    std::string email;
    std::string password;
    DeviceRegistration device;
};

struct SignupRequest {
    std::string email;
    std::string password;
    std::optional<std::string> invite;  // left out when there is none
};

struct OAuthStartRequest {
    std::uint16_t port = 0;
    std::optional<std::string> invite;  // written as null when there is none
};

struct OAuthGrant {
    std::string code;
    std::string verifier;
    bool operator==(const OAuthGrant&) const = default;
};

struct RedeemRequest {
    OAuthGrant grant;
    DeviceRegistration device;
};

struct VerifyRequest {
    std::string challenge;
    std::string code;
};

constexpr auto json_record(std::type_identity<Credentials>) {
    using namespace vd_base::json::fields;
    return vd_base::json::record(required("server", &Credentials::server), required("token", &Credentials::token),
                                 required("device", &Credentials::device), required("account", &Credentials::account));
}

constexpr auto json_record(std::type_identity<LoginResponse>) {
    using namespace vd_base::json::fields;
    return vd_base::json::record(required("token", &LoginResponse::token), required("device", &LoginResponse::device),
                                 required("account", &LoginResponse::account));
}

constexpr auto json_record(std::type_identity<OAuthOptions>) {
    using namespace vd_base::json::fields;
    return vd_base::json::record(required("providers", &OAuthOptions::providers),
                                 required("open_signup", &OAuthOptions::open_signup));
}

constexpr auto json_record(std::type_identity<OAuthLaunch>) {
    using namespace vd_base::json::fields;
    return vd_base::json::record(required("ticket", &OAuthLaunch::ticket), required("verifier", &OAuthLaunch::verifier));
}

constexpr auto json_record(std::type_identity<IceResponse>) {
    using namespace vd_base::json::fields;
    return vd_base::json::record(required("servers", &IceResponse::servers), required("ttl", &IceResponse::ttl));
}

constexpr auto json_record(std::type_identity<Presence>) {
    using namespace vd_base::json::fields;
    return vd_base::json::record(defaulted("login_window", &Presence::login_window),
                                 defaulted("file_vault", &Presence::file_vault), optional("wake", &Presence::wake));
}

constexpr auto json_record(std::type_identity<DeviceRegistration>) {
    using namespace vd_base::json::fields;
    return vd_base::json::record(required("name", &DeviceRegistration::name), required("kind", &DeviceRegistration::kind),
                                 required("key", &DeviceRegistration::key));
}

constexpr auto json_record(std::type_identity<LoginRequest>) {
    using namespace vd_base::json::fields;
    return vd_base::json::record(required("email", &LoginRequest::email), required("password", &LoginRequest::password),
                                 required("device", &LoginRequest::device));
}

constexpr auto json_record(std::type_identity<SignupRequest>) {
    using namespace vd_base::json::fields;
    return vd_base::json::record(required("email", &SignupRequest::email), required("password", &SignupRequest::password),
                                 optional("invite", &SignupRequest::invite));
}

constexpr auto json_record(std::type_identity<OAuthStartRequest>) {
    using namespace vd_base::json::fields;
    return vd_base::json::record(required("port", &OAuthStartRequest::port),
                                 nullable("invite", &OAuthStartRequest::invite));
}

constexpr auto json_record(std::type_identity<OAuthGrant>) {
    using namespace vd_base::json::fields;
    return vd_base::json::record(required("code", &OAuthGrant::code), required("verifier", &OAuthGrant::verifier));
}

constexpr auto json_record(std::type_identity<RedeemRequest>) {
    using namespace vd_base::json::fields;
    return vd_base::json::record(required("grant", &RedeemRequest::grant), required("device", &RedeemRequest::device));
}

constexpr auto json_record(std::type_identity<VerifyRequest>) {
    using namespace vd_base::json::fields;
    return vd_base::json::record(required("challenge", &VerifyRequest::challenge), required("code", &VerifyRequest::code));
}

// Reads one answer record from its JSON text.
template <typename T>
vd_base::json::Result<T> read(std::string_view text) {
    return vd_base::json::from_text<T>(text);
}

// The presence answer: an object of presence records by device id.
vd_base::json::Result<PresenceMap> read_presence(std::string_view text);

// Compact JSON of a record, in its declared order.
template <typename T>
std::string write(const T& record) {
    return vd_base::json::to_text(record);
}

}  // namespace vd_cloud
