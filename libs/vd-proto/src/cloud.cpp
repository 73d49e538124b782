/*
 * Turns broker messages and their records into JSON and back through the generic reader and
 * writer, and joins the text that gets signed. A received text goes through sniff, which yields a
 * message or nothing, so the caller handles nothing as a text of another sort.
 */
#include "vd_proto/cloud.hpp"

namespace vd_proto::cloud {

using vd_base::json::from_text;
using vd_base::json::Result;
using vd_base::json::to_text;

Result<Device> Device::from_json(std::string_view text) { return from_text<Device>(text); }
std::string Device::to_json() const { return to_text(*this); }

Result<Account> Account::from_json(std::string_view text) { return from_text<Account>(text); }
std::string Account::to_json() const { return to_text(*this); }

std::string BrokerMessage::to_json() const { return to_text(message); }

std::optional<BrokerMessage> BrokerMessage::sniff(std::string_view text) {
    if (text.find(broker_marker) == std::string_view::npos) return std::nullopt;
    auto message = from_text<decltype(BrokerMessage::message)>(text);
    // The marker may stand in a text that is no broker message. The parse error is dropped, so
    // both cases look alike to the caller.
    if (!message) return std::nullopt;
    return BrokerMessage{std::move(*message)};
}

std::string auth_text(std::string_view session, std::string_view kind, std::string_view sdp) {
    constexpr std::string_view head = "vorn-cloud-auth-v1\n";
    std::string out;
    // The 2 counts the two newlines added below: "s1", "offer" and 100 bytes of sdp need 19 + 2 +
    // 5 + 100 + 2 = 128 bytes.
    out.reserve(head.size() + session.size() + kind.size() + sdp.size() + 2);
    out += head;
    out += session;
    out += '\n';
    out += kind;
    out += '\n';
    out += sdp;
    return out;
}

}  // namespace vd_proto::cloud
