/*
 * Opens a connection to one of the account's computers through the cloud's relay endpoint. It
 * looks the device up first, then asks for ICE servers, connects, and attaches the guard before
 * handing the connection over. Failures come back as `refused` or `handshake` errors, while a
 * missing ICE answer is only logged.
 */
#include "vd_cloud/dial.hpp"

#include "vd_cloud/cloud.hpp"
#include "vd_cloud/guard.hpp"

#include "vd_base/log.hpp"

#include <fmt/format.h>

#include <cstdlib>

namespace vd_cloud::dial {
namespace {

using vd_signal::SignalError;

constexpr std::string_view kLog = "vd_cloud::dial";

// Being signed out and a 404 are `refused`, since the service has given a clear no. Everything
// else, such as no network or a 500, becomes a `handshake` error.
SignalError device_list_failure(const api::Error& e) {
    if (const auto* out = std::get_if<api::NotSignedIn>(&e.what))
        return SignalError::refused("signed out of Vorn Cloud: " + out->message);
    if (const auto* service = std::get_if<api::Service>(&e.what); service && service->status == 404)
        return SignalError::refused(service->message);
    return SignalError::handshake(e.display());
}

bool relay_only_asked() {
    const char* v = std::getenv("VD_CLOUD_RELAY_ONLY");
    if (v == nullptr) return false;
    std::string_view value{v};
    return value == "true" || value == "1";
}

}  // namespace

std::expected<vd_signal::SignalConnection, SignalError> dial(const Cloud& cloud, std::string_view device_id,
                                                             vd_signal::Duration timeout) {
    const auto& client = cloud.client();
    auto devices = client.devices();
    if (!devices) return std::unexpected(device_list_failure(devices.error()));
    // The client's list holds devices of each role, unlike that of `Cloud::devices`, so the kind
    // is tested too: a viewer's id must not be dialled.
    auto found = std::ranges::find_if(*devices, [&](const Device& d) { return d.kind == Role::Agent && d.id == device_id; });
    if (found == devices->end()) return std::unexpected(SignalError::refused("that computer isn't in your Vorn Cloud account"));
    if (!found->online) return std::unexpected(SignalError::handshake(found->name + " is offline"));

    std::vector<IceServer> servers;
    // Stays false when no ICE answer comes, because relay-only without a relay would leave no
    // route at all.
    bool relay_only = false;
    if (auto ice = client.ice()) {
        servers = std::move(ice->servers);
        relay_only = relay_only_asked();
    } else {
        vd_base::log::warn(kLog, "cloud: no relay for this session ({}); peer-to-peer only", ice.error().display());
        // Asked for relays only, yet the session goes peer-to-peer: say so, so
        // that someone who relies on the setting can see it did not hold.
        if (relay_only_asked())
            vd_base::log::warn(kLog, "cloud: VD_CLOUD_RELAY_ONLY is set, but without a relay this session may connect directly");
    }

    vd_signal::HeaderList headers{{"Authorization", "Bearer " + client.token().value_or("")}};
    auto url = client.ws_url("/v1/connect/" + std::string{device_id});
    auto connection = vd_signal::connect_relay(url, headers, timeout, vd_net::TlsOptions{api::test_ca()});
    if (!connection) return std::unexpected(std::move(connection.error()));
    connection->set_ice_servers(std::move(servers), relay_only);
    // Set before the connection is returned, so the caller never holds one without its guard. The
    // pins are the connector's shared set, so its sessions judge device keys against the same
    // record.
    connection->set_filter(std::make_unique<guard::Guard>(*found, Role::Viewer, cloud.key(), cloud.pins()));
    return std::move(*connection);
}

}  // namespace vd_cloud::dial
