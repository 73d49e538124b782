#pragma once
// Reading what "tailscale status --json" prints. The document is read as a
// generic JSON value whose objects behave as maps ordered by key (a repeated
// key: the later one holds); only the members below are relied on, and a
// member of another JSON type counts as absent.

#include "vd_base/json_value.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vd_tailscale {

// One computer of the tailnet as the tool reports it.
struct TailscaleNode {
    std::optional<std::int64_t> last_seen;  // Unix seconds, only when after 1970
    std::string host_name;                  // "HostName", else `ip`
    std::string ip;                         // the first of "TailscaleIPs", as written
    std::string os;
    std::string login_name;                 // of the node's user, empty when unknown
    bool online = false;                    // always true for this computer
    bool is_self = false;

    bool operator==(const TailscaleNode&) const = default;
};

// "Self" first when readable, then the readable nodes of "Peer" in key order.
std::vector<TailscaleNode> parse_nodes(const vd_base::json::Value& status);

// Nothing when "TailscaleIPs" is not an array whose first element is a string.
std::optional<TailscaleNode> parse_node(const vd_base::json::Value& status, const vd_base::json::Value& node,
                                        bool is_self);

// "User" -> the id's key text (a number by its decimal text, a string as it
// is) -> "LoginName"; empty when any step is missing or of another type.
std::string login_name(const vd_base::json::Value& status, const vd_base::json::Value* user_id);

// The RFC 3339 time the tool writes, as seconds since 1970-01-01 UTC, with a
// few tolerances: a space or "t" as the separator, a fraction that is skipped,
// no zone meaning UTC, and one-digit fields written with a sign.
std::optional<std::int64_t> parse_time(std::string_view text);

}  // namespace vd_tailscale
