#pragma once
// The cloud broker's own messages, which travel beside the signalling texts
// on a cloud connection, the device and account records they carry, and the
// text each end signs to prove its session description comes from its device.

#include "vd_base/json.hpp"

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <variant>
#include <vector>

namespace vd_proto::cloud {

enum class Role { Agent, Viewer };

constexpr auto json_names(std::type_identity<Role>) { return std::array<std::string_view, 2>{"agent", "viewer"}; }

// One computer of a cloud account.
struct Device {
    std::string id;
    std::string name;
    Role kind = Role::Agent;
    std::string key;  // Ed25519 public key, standard Base64 with padding
    bool online = false;
    std::optional<std::uint64_t> last_seen;  // the service's unit; kept, never interpreted

    static vd_base::json::Result<Device> from_json(std::string_view text);
    std::string to_json() const;
    bool operator==(const Device&) const = default;
};

struct Account {
    std::string id;
    std::string email;

    static vd_base::json::Result<Account> from_json(std::string_view text);
    std::string to_json() const;
    bool operator==(const Account&) const = default;
};

constexpr auto json_record(std::type_identity<Device>) {
    using namespace vd_base::json::fields;
    return vd_base::json::record(required("id", &Device::id), required("name", &Device::name),
                                 required("kind", &Device::kind), required("key", &Device::key),
                                 defaulted("online", &Device::online), optional("last_seen", &Device::last_seen));
}

constexpr auto json_record(std::type_identity<Account>) {
    using namespace vd_base::json::fields;
    return vd_base::json::record(required("id", &Account::id), required("email", &Account::email));
}

struct BrokerMessage {
    struct Wake {
        std::vector<std::string> macs;
        bool operator==(const Wake&) const = default;
    };
    struct Session {
        std::string session;
        Device viewer;
        Account account;
        bool operator==(const Session&) const = default;
    };
    struct Peer {
        std::string session;
        Device device;
        bool operator==(const Peer&) const = default;
    };
    struct Auth {
        std::string sig;  // Base64 of the 64-byte Ed25519 signature over auth_text
        bool operator==(const Auth&) const = default;
    };
    struct Error {
        std::string message;
        bool operator==(const Error&) const = default;
    };

    std::variant<Wake, Session, Peer, Auth, Error> message;

    // Compact JSON, "type" first; cannot fail.
    std::string to_json() const;
    // The broker message `text` holds, or nothing. A text without the bytes
    // `"cloud.` costs one search and no allocation: every text of a cloud
    // connection passes here, session descriptions of kilobytes among them.
    static std::optional<BrokerMessage> sniff(std::string_view text);

    bool operator==(const BrokerMessage&) const = default;
};

// The marker every broker message's tag begins with, as it stands in the text.
inline constexpr std::string_view broker_marker = "\"cloud.";

constexpr auto json_record(std::type_identity<BrokerMessage::Wake>) {
    using namespace vd_base::json::fields;
    return vd_base::json::record(required("macs", &BrokerMessage::Wake::macs)).tagged("type", "cloud.wake");
}
constexpr auto json_record(std::type_identity<BrokerMessage::Session>) {
    using namespace vd_base::json::fields;
    using S = BrokerMessage::Session;
    return vd_base::json::record(required("session", &S::session), required("viewer", &S::viewer),
                                 required("account", &S::account))
        .tagged("type", "cloud.session");
}
constexpr auto json_record(std::type_identity<BrokerMessage::Peer>) {
    using namespace vd_base::json::fields;
    using P = BrokerMessage::Peer;
    return vd_base::json::record(required("session", &P::session), required("device", &P::device))
        .tagged("type", "cloud.peer");
}
constexpr auto json_record(std::type_identity<BrokerMessage::Auth>) {
    using namespace vd_base::json::fields;
    return vd_base::json::record(required("sig", &BrokerMessage::Auth::sig)).tagged("type", "cloud.auth");
}
constexpr auto json_record(std::type_identity<BrokerMessage::Error>) {
    using namespace vd_base::json::fields;
    return vd_base::json::record(required("message", &BrokerMessage::Error::message)).tagged("type", "cloud.error");
}

// "vorn-cloud-auth-v1\n{session}\n{kind}\n{sdp}", the values as given: the
// text an end signs for its own description and checks for the other's.
std::string auth_text(std::string_view session, std::string_view kind, std::string_view sdp);

}  // namespace vd_proto::cloud
