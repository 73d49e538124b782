/*
 * Converts the cloud service's records: names to and from enums, a login answer into credentials,
 * and presence JSON into a map. Reading presence is the strict part: each entry first has its
 * nested records checked for being objects and is then read into its type.
 */
#include "vd_cloud/records.hpp"

#include <fmt/format.h>

namespace vd_cloud {

std::string_view role_name(Role role) { return vd_base::json::name_of(role); }
std::optional<Role> role_from_name(std::string_view text) { return vd_base::json::from_name<Role>(text); }
std::string_view provider_name(Provider provider) { return vd_base::json::name_of(provider); }
std::optional<Provider> provider_from_name(std::string_view text) { return vd_base::json::from_name<Provider>(text); }

// The answer itself doesn't say which server gave it, so the caller supplies that; the other
// fields are copied and the answer stays usable.
Credentials LoginResponse::credentials(std::string server) const {
    return Credentials{std::move(server), token, device, account};
}

namespace {

vd_base::json::Error not_an_object(const vd_base::json::Value& v, std::string_view key) {
    // v.at passes on the offending value's own position, so the error points at it and not at the
    // whole text.
    return {fmt::format("expected an object for \"{}\", found {}", key, vd_base::json::type_name(v.type())), v.at};
}

// The shared wake records also read from arrays elsewhere; in the service's
// answers every record is an object.
std::optional<vd_base::json::Error> objects_only(const vd_base::json::Value& presence) {
    const auto* wake = presence.find("wake");
    // An absent or null "wake" is accepted.
    if (wake == nullptr || wake->is_null()) return std::nullopt;
    if (!wake->as_object()) return not_an_object(*wake, "wake");
    const auto* lans = wake->find("lans");
    // Only the elements of an array are judged here; a "lans" of another type is left to the typed
    // read that follows.
    if (lans == nullptr || !lans->as_array()) return std::nullopt;
    for (const auto& lan : *lans->as_array())
        if (!lan.as_object()) return not_an_object(lan, "lans");
    return std::nullopt;
}

}  // namespace

vd_base::json::Result<PresenceMap> read_presence(std::string_view text) {
    auto value = vd_base::json::parse(text);
    if (!value) return std::unexpected(std::move(value.error()));
    const auto* members = value->as_object();
    if (members == nullptr) {
        return std::unexpected(vd_base::json::Error{
            fmt::format("expected an object, found {}", vd_base::json::type_name(value->type())), value->at});
    }
    PresenceMap out;
    for (const auto& m : *members) {
        // This has to come before the read, which would accept an array in place of a wake record.
        // One bad entry fails the whole answer, and no partial map is returned.
        if (auto refused = objects_only(m.value)) return std::unexpected(std::move(*refused));
        auto presence = vd_base::json::read<Presence>(m.value);
        if (!presence) return std::unexpected(std::move(presence.error()));
        // Should a key come twice, the later entry replaces the earlier one.
        out.insert_or_assign(m.key, std::move(*presence));
    }
    return out;
}

}  // namespace vd_cloud
