#pragma once
// The cloud switch and the connector. `install` turns the viewer's stored
// sign-in into a `Cloud` and registers it with the signalling client, so that
// a "vdcloud:" address is dialled through the cloud broker; the same object
// gives the launcher the account's computers, their presence and waking.
// The launcher installs again after every sign-in or sign-out, after clearing
// the slot: the token is fixed when a connector is made.

#include "vd_cloud/api.hpp"
#include "vd_cloud/keys.hpp"
#include "vd_cloud/records.hpp"
#include "vd_cloud/store.hpp"

#include "vd_signal/relay.hpp"

#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace vd_cloud {

// VD_CLOUD "true" or "1": on, "false" or "0": off, compared exactly; else an
// entry named "enabled" in the cloud directory turns it on.
bool enabled();
// On when `enabled`; off when VD_CLOUD is "false" or "0"; else an entry
// named "enabled-" and the role's name turns it on for that role.
bool enabled_for(Role role);

class Cloud final : public vd_signal::CloudConnector {
public:
    Cloud(api::Client client, std::shared_ptr<const SigningKey> key, std::shared_ptr<store::SharedPins> pins)
        : client_(std::move(client)), key_(std::move(key)), pins_(std::move(pins)) {}

    // The account's computers that run the agent, in the service's order.
    api::Result<std::vector<Device>> devices() const;
    api::Result<PresenceMap> presence() const { return client_.presence(); }
    api::Result<std::string> wake(std::string_view device_id) const { return client_.wake(device_id); }

    // The connector's one operation, run by `vd_signal::connect` for "vdcloud:" addresses.
    std::expected<vd_signal::SignalConnection, vd_signal::SignalError> dial(std::string_view device_id,
                                                                            vd_signal::Duration timeout) override;

    const api::Client& client() const { return client_; }
    // Shared read-only with every guard of this connector.
    const std::shared_ptr<const SigningKey>& key() const { return key_; }
    // Shared with every guard; changed only under its mutex.
    const std::shared_ptr<store::SharedPins>& pins() const { return pins_; }

private:
    api::Client client_;
    std::shared_ptr<const SigningKey> key_;
    std::shared_ptr<store::SharedPins> pins_;
};

// The viewer's connector, registered as the one for "vdcloud:" addresses;
// none (and nothing registered) when the cloud is off for the viewer, no
// sign-in is stored, the signing key can't be had, or it is not the key the
// sign-in registered. An earlier registration stays unless the caller cleared it.
std::shared_ptr<Cloud> install(store::CredentialStore& secrets = vd_platform::credentials::system());

}  // namespace vd_cloud
