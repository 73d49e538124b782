#pragma once
// The one place that talks to the cloud account service: its JSON API over
// HTTPS. A client is fixed when made (the service's address, an optional
// bearer token, its HTTP settings) and may serve several threads at once;
// every call blocks for at most the request limit and ends in the endpoint's
// answer record or one `Error` whose display text is shown to the person.

#include "vd_cloud/records.hpp"

#include <chrono>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace vd_cloud::api {

// The built-in service. The host is a build setting; a test run may point it
// at a fake service on loopback with VD_CLOUD_TEST_SERVER. Read once, on first use.
struct DefaultServer {
    const std::string& server() const;
    const std::string& environment() const;
};
inline constexpr DefaultServer DEFAULT_SERVER{};

// PEM of a CA trusted besides the system's roots, by the API client and by the
// broker connection: VD_CLOUD_TEST_CA names its file in a test run; nothing otherwise.
const std::optional<std::string>& test_ca();

struct NotSignedIn {
    std::string message;
    bool operator==(const NotSignedIn&) const = default;
};
struct Service {
    std::uint16_t status = 0;
    std::string message;
    bool operator==(const Service&) const = default;
};
struct Unreachable {
    std::string text;
    bool operator==(const Unreachable&) const = default;
};
struct VerificationRequired {
    std::string challenge;
    std::string verify;
    bool operator==(const VerificationRequired&) const = default;
};

struct Error {
    std::variant<NotSignedIn, Service, Unreachable, VerificationRequired> what;

    // The sentence shown to the person.
    std::string display() const;
    bool operator==(const Error&) const = default;
};

template <typename T>
using Result = std::expected<T, Error>;

// An answer that is read as any JSON value and dropped.
struct Ignored {};

enum class Method { Get, Post };

struct Settings {
    // The whole request, from name resolution to the end of the answer body.
    std::chrono::milliseconds timeout{15'000};
    // Trusted besides the system's roots; `test_ca()` by default.
    std::optional<std::string> extra_root_pem = test_ca();
};

class Client {
public:
    // Every trailing "/" of `server` is dropped.
    Client(std::string_view server, std::optional<std::string> token, Settings settings = {});

    const std::string& server() const { return server_; }
    bool signed_in() const { return token_.has_value(); }
    // The bearer token, for the broker connection's header. Never logged.
    const std::optional<std::string>& token() const { return token_; }

    // The generic request: `server` followed by `path`; the answer body read
    // as `T` on a 2xx status (an empty body reads as "null").
    template <typename T>
    Result<T> request(Method method, std::string_view path, std::optional<std::string_view> body = {}) const {
        auto text = exchange(method, path, body);
        if (!text) return std::unexpected(std::move(text.error()));
        if constexpr (std::is_same_v<T, Ignored>) {
            if (auto any = vd_base::json::parse(*text); !any) return bad_answer(path, any.error());
            return Ignored{};
        } else if constexpr (std::is_same_v<T, PresenceMap>) {
            auto read = read_presence(*text);
            if (!read) return bad_answer(path, read.error());
            return std::move(*read);
        } else {
            auto read = vd_cloud::read<T>(*text);
            if (!read) return bad_answer(path, read.error());
            return std::move(*read);
        }
    }

    Result<LoginResponse> login(std::string_view email, std::string_view password,
                                const DeviceRegistration& device) const;
    Result<void> signup(std::string_view email, std::string_view password, std::optional<std::string> invite) const;
    Result<LoginResponse> verify(std::string_view challenge, std::string_view code) const;
    Result<void> logout() const;
    // Never fails: on any error, no providers and sign-up closed.
    OAuthOptions oauth_providers() const;
    Result<OAuthLaunch> oauth_start(Provider provider, std::uint16_t port, std::optional<std::string> invite) const;
    Result<LoginResponse> oauth_redeem(const OAuthGrant& grant, const DeviceRegistration& device) const;
    Result<IceResponse> ice() const;
    Result<std::vector<Device>> devices() const;
    Result<PresenceMap> presence() const;
    // The service's answer, a JSON string.
    Result<std::string> wake(std::string_view device_id) const;

    // The WebSocket address of `path` on this service; no request is made.
    std::string ws_url(std::string_view path) const;

private:
    // The answer body of a 2xx status, or the error every other outcome gives.
    Result<std::string> exchange(Method method, std::string_view path, std::optional<std::string_view> body) const;
    static std::unexpected<Error> bad_answer(std::string_view path, const vd_base::json::Error& why);

    std::string server_;
    std::optional<std::string> token_;
    Settings settings_;
};

}  // namespace vd_cloud::api
