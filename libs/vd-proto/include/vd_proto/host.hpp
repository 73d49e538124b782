#pragma once
// What a host says about itself over HTTP ("GET /api/info"), how it can be
// woken, and the error body of the cloud service. The same forms serve
// wherever these records are stored (the launcher's known hosts, the cloud's
// presence answer).

#include "vd_base/json.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

namespace vd_proto {

// One network on which a host can be woken.
struct WakeLan {
    std::string interface;
    std::string mac;
    std::string ip;
    std::uint8_t prefix = 0;

    static vd_base::json::Result<WakeLan> from_json(std::string_view text);
    std::string to_json() const;
    bool operator==(const WakeLan&) const = default;
};

// How a host can be woken.
struct WakeInfo {
    std::vector<WakeLan> lans;
    std::optional<bool> enabled;
    bool relay = false;

    static vd_base::json::Result<WakeInfo> from_json(std::string_view text);
    // "lans", "enabled" (left out when none), "relay".
    std::string to_json() const;
    bool operator==(const WakeInfo&) const = default;
};

// The answer of "GET /api/info".
struct HostInfo {
    std::string app;
    std::string name;
    std::string version;
    std::int64_t build = 0;
    std::int64_t sessions = 0;
    std::optional<std::string> core;
    std::optional<std::string> session;
    std::optional<bool> file_vault;
    std::optional<WakeInfo> wake;

    // The host program's answer names itself so.
    static constexpr std::string_view host_app = "vdhost";

    static vd_base::json::Result<HostInfo> from_json(std::string_view text);
    std::string to_json() const;
    bool operator==(const HostInfo&) const = default;
};

// The body with which the cloud service explains a refusal.
struct ApiError {
    std::string error;

    static vd_base::json::Result<ApiError> from_json(std::string_view text);
    std::string to_json() const;
    bool operator==(const ApiError&) const = default;
};

constexpr auto json_record(std::type_identity<WakeLan>) {
    using namespace vd_base::json::fields;
    return vd_base::json::record(required("interface", &WakeLan::interface), required("mac", &WakeLan::mac),
                                 required("ip", &WakeLan::ip), required("prefix", &WakeLan::prefix))
        .or_array();
}

constexpr auto json_record(std::type_identity<WakeInfo>) {
    using namespace vd_base::json::fields;
    return vd_base::json::record(defaulted("lans", &WakeInfo::lans), optional("enabled", &WakeInfo::enabled),
                                 defaulted("relay", &WakeInfo::relay))
        .or_array();
}

constexpr auto json_record(std::type_identity<HostInfo>) {
    using namespace vd_base::json::fields;
    return vd_base::json::record(required("app", &HostInfo::app), required("name", &HostInfo::name),
                                 required("version", &HostInfo::version), required("build", &HostInfo::build),
                                 required("sessions", &HostInfo::sessions), optional("core", &HostInfo::core),
                                 optional("session", &HostInfo::session),
                                 optional("fileVault", &HostInfo::file_vault), optional("wake", &HostInfo::wake))
        .or_array();
}

constexpr auto json_record(std::type_identity<ApiError>) {
    using namespace vd_base::json::fields;
    return vd_base::json::record(required("error", &ApiError::error)).or_array();
}

}  // namespace vd_proto
