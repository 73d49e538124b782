/*
 * Decides whether the cloud is switched on and, for the viewer, builds the connector that
 * signalling dials through. The VD_CLOUD variable outranks the marker entries in the cloud
 * directory. `install` gathers sign-in, signing key and pins in turn and registers the connector
 * only when all of them fit together.
 */
#include "vd_cloud/cloud.hpp"

#include "vd_cloud/dial.hpp"

#include "vd_base/log.hpp"

#include <cstdlib>
#include <filesystem>
#include <optional>

namespace vd_cloud {
namespace {

// Three outcomes: forced on, forced off, or no say. Any other text, such as "yes" or "TRUE",
// counts as no say.
std::optional<bool> cloud_variable() {
    const char* v = std::getenv("VD_CLOUD");
    if (v == nullptr) return std::nullopt;
    std::string_view value{v};
    if (value == "true" || value == "1") return true;
    if (value == "false" || value == "0") return false;
    return std::nullopt;
}

// Any kind of entry counts, a folder too; its content is never read.
bool marker(std::string_view name) {
    // The error code keeps a failed lookup from throwing. The link itself is examined, so a
    // dangling symlink still counts.
    std::error_code ec;
    return std::filesystem::exists(std::filesystem::symlink_status(store::cloud_dir() / name, ec));
}

}  // namespace

bool enabled() {
    if (auto forced = cloud_variable()) return *forced;
    return marker("enabled");
}

bool enabled_for(Role role) {
    if (enabled()) return true;
    // True only when the variable forces the cloud off; unset doesn't equal false. With VD_CLOUD=0
    // a role's marker is ignored, with no variable it decides.
    if (cloud_variable() == false) return false;
    return marker("enabled-" + std::string(role_name(role)));
}

api::Result<std::vector<Device>> Cloud::devices() const {
    auto all = client_.devices();
    if (!all) return all;
    std::erase_if(*all, [](const Device& d) { return d.kind != Role::Agent; });
    return all;
}

std::expected<vd_signal::SignalConnection, vd_signal::SignalError> Cloud::dial(std::string_view device_id,
                                                                               vd_signal::Duration timeout) {
    return dial::dial(*this, device_id, timeout);
}

std::shared_ptr<Cloud> install(store::CredentialStore& secrets) {
    if (!enabled_for(Role::Viewer)) return nullptr;
    auto credentials = store::load_credentials(Role::Viewer, secrets);
    if (!credentials) return nullptr;
    auto key = store::signing_key(Role::Viewer, secrets);
    if (!key) return nullptr;
    // `signing_key` makes a new key when none is stored, so a lost key also ends up here: the
    // fresh one can't match the key that was registered at sign-in.
    if (key->public_base64() != credentials->device.key) {
        vd_base::log::warn("vd_cloud", "cloud: the viewer's key doesn't match its sign-in; sign in again");
        return nullptr;
    }
    auto pins = std::make_shared<store::SharedPins>(store::load_pins());
    auto cloud = std::make_shared<Cloud>(api::Client{credentials->server, credentials->token},
                                         std::make_shared<const SigningKey>(std::move(*key)), std::move(pins));
    vd_signal::set_cloud_connector(cloud);
    return cloud;
}

}  // namespace vd_cloud
