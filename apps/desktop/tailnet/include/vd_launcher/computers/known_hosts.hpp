#pragma once
// The known hosts: what each computer of the tailnet that runs the host said
// about waking it, kept in a small JSON file keyed by its Tailscale IP, so
// that a sleeping computer can be shown as asleep and woken. The file is
// replaced whole by a rename, never written in place; listings hold the
// process-wide lock from load to save so that two at once keep every host.

#include "vd_proto/host.hpp"

#include <cstdint>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>

namespace VornDesktop::computers {

struct KnownHost {
    std::string name;
    vd_proto::WakeInfo wake;
    std::optional<bool> file_vault;  // null when the host didn't say
    std::uint64_t seen = 0;          // Unix seconds of the last write

    bool operator==(const KnownHost&) const = default;
};

constexpr auto json_record(std::type_identity<KnownHost>) {
    using namespace vd_base::json::fields;
    return vd_base::json::record(defaulted("name", &KnownHost::name), defaulted("wake", &KnownHost::wake),
                                 nullable("fileVault", &KnownHost::file_vault), defaulted("seen", &KnownHost::seen));
}

using KnownHostMap = std::map<std::string, KnownHost, std::less<>>;

struct KnownHosts {
    std::filesystem::path path;
    KnownHostMap hosts;
    // Why the file that is there could not be read: it is kept aside before the next save replaces it.
    std::optional<std::string> unreadable;
};

// The file's text, pretty-printed, and its strict reading (a record with a
// repeated key, or a wake network without one of its four members, makes the
// whole file unreadable).
std::string known_hosts_text(const KnownHostMap& hosts);
std::expected<KnownHostMap, std::string> read_known_hosts(std::string_view text);

// "Vorn Desktop/computers-dev.json" under the configuration folder
// ($XDG_CONFIG_HOME, else ~/.config; /tmp/.config without HOME).
std::filesystem::path known_hosts_path();

// Never fails: a missing or unreadable file is an empty map.
KnownHosts load_known_hosts(const std::filesystem::path& path);

// Stores what `info` says about waking the host at `ip`; true when the map changed.
bool remember_host(KnownHosts& known, std::string_view ip, const vd_proto::HostInfo& info, std::int64_t now);

// Failures are logged, not returned; the file on disk then stays as it was.
void save_known_hosts(KnownHosts& known);

// Held by a listing from its load to its save.
std::unique_lock<std::mutex> lock_known_hosts();

}  // namespace VornDesktop::computers
