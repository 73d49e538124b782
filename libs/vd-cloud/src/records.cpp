#include "vd_cloud/records.hpp"

namespace vd_cloud {

std::string_view role_name(Role role) { return vd_base::json::name_of(role); }
std::optional<Role> role_from_name(std::string_view text) { return vd_base::json::from_name<Role>(text); }
std::string_view provider_name(Provider provider) { return vd_base::json::name_of(provider); }
std::optional<Provider> provider_from_name(std::string_view text) { return vd_base::json::from_name<Provider>(text); }

Credentials LoginResponse::credentials(std::string server) const {
    return Credentials{std::move(server), token, device, account};
}

vd_base::json::Result<PresenceMap> read_presence(std::string_view text) {
    auto value = vd_base::json::parse(text);
    if (!value) return std::unexpected(std::move(value.error()));
    const auto* members = value->as_object();
    if (members == nullptr) {
        return std::unexpected(vd_base::json::Error{
            "expected an object, found " + std::string(vd_base::json::type_name(value->type())), value->at});
    }
    PresenceMap out;
    for (const auto& m : *members) {
        auto presence = vd_base::json::read<Presence>(m.value);
        if (!presence) return std::unexpected(std::move(presence.error()));
        out.insert_or_assign(m.key, std::move(*presence));
    }
    return out;
}

}  // namespace vd_cloud
