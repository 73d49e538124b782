#pragma once
// The relay servers a cloud dial leaves on its connection for the session's
// ICE gathering. A direct connection has none.

#include "vd_base/json.hpp"

#include <optional>
#include <string>
#include <type_traits>
#include <vector>

namespace vd_signal {

struct IceServer {
    // TURN URLs ("turn:" or "turns:", optional port and transport); the session ignores others.
    std::vector<std::string> urls;
    std::string username;
    std::string credential;
    // PEM of one CA that a "turns:" relay's certificate chains to, trusted besides the system's roots.
    std::optional<std::string> tls_ca;

    bool operator==(const IceServer&) const = default;
};

// The cloud's form: an object with "urls" (an array), "tls_ca", "username", "credential".
constexpr auto json_record(std::type_identity<IceServer>) {
    using namespace vd_base::json::fields;
    return vd_base::json::record(required("urls", &IceServer::urls), optional("tls_ca", &IceServer::tls_ca),
                                 defaulted("username", &IceServer::username),
                                 defaulted("credential", &IceServer::credential));
}

}  // namespace vd_signal
