/*
 * Loads, updates and saves the file of hosts that can be woken. A listing takes the lock, loads
 * the map, passes each answer to `remember_host` and saves if something changed; load and save
 * don't take the lock themselves. A failed load leaves its reason in `unreadable`, which tells the
 * later save to move the old file aside before writing.
 */
#include "vd_launcher/computers/known_hosts.hpp"

#include "vd_base/log.hpp"
#include "vd_base/replace_file.hpp"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>

namespace VornDesktop::computers {
namespace {

constexpr std::string_view log_target = "VornDesktop::computers";

// Far beyond any tailnet; a bigger file is not ours and is read as unreadable.
constexpr std::uintmax_t max_file_size = 16 * 1024 * 1024;

// Leaves out `seen`, so that the passing of time alone does not make a report look new.
bool same_report(const KnownHost& a, const KnownHost& b) {
    return a.name == b.name && a.wake == b.wake && a.file_vault == b.file_vault;
}

// An empty variable counts as unset; an empty XDG_CONFIG_HOME would otherwise give a path relative
// to the working folder.
const char* non_empty_env(const char* name) {
    const char* v = std::getenv(name);
    return v != nullptr && *v != '\0' ? v : nullptr;
}

std::string os_error(int err) { return std::strerror(err); }

}  // namespace

std::filesystem::path known_hosts_path() {
    std::filesystem::path base;
    if (const char* config = non_empty_env("XDG_CONFIG_HOME")) {
        base = config;
    } else {
        const char* home = non_empty_env("HOME");
        base = std::filesystem::path{home != nullptr ? home : "/tmp"} / ".config";
    }
    // The released build keeps its file inside an application bundle; every other build uses its own.
    std::error_code ec;
    // When the link can't be read, the program counts as not bundled and uses the "-dev" file.
    const auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
    const bool bundled = !ec && exe.string().find(".app/Contents/MacOS/") != std::string::npos;
    return base / "Vorn Desktop" / (bundled ? "computers.json" : "computers-dev.json");
}

std::string known_hosts_text(const KnownHostMap& hosts) {
    auto w = vd_base::json::Writer::pretty(2);
    w.begin_object();
    // The map is ordered by IP, so equal maps give equal text.
    for (const auto& [ip, host] : hosts) {
        w.key(ip);
        vd_base::json::write(w, host);
    }
    w.end_object();
    return w.take();
}

std::expected<KnownHostMap, std::string> read_known_hosts(std::string_view text) {
    auto doc = vd_base::json::parse(text);
    if (!doc) return std::unexpected(doc.error().text());
    const auto* members = doc->as_object();
    if (members == nullptr) return std::unexpected("not a JSON object");
    KnownHostMap hosts;
    for (const auto& m : *members) {
        auto host = vd_base::json::read<KnownHost>(m.value);
        // One bad record fails the whole read. Skipping it would let the next save drop that host
        // without keeping the old file.
        if (!host) return std::unexpected(host.error().text());
        hosts.insert_or_assign(m.key, std::move(*host));
    }
    return hosts;
}

KnownHosts load_known_hosts(const std::filesystem::path& path) {
    KnownHosts known{path, {}, std::nullopt};
    std::error_code ec;
    if (!std::filesystem::exists(path, ec)) return known;
    // The size is checked before reading, so an oversized file is never pulled into memory.
    const auto size = std::filesystem::file_size(path, ec);
    if (ec || size > max_file_size) {
        known.unreadable = ec ? ec.message() : "too large";
        return known;
    }
    std::ifstream in{path, std::ios::binary};
    std::stringstream text;
    text << in.rdbuf();
    if (!in) {
        known.unreadable = "can't be read";
        return known;
    }
    auto hosts = read_known_hosts(text.str());
    if (!hosts) {
        known.unreadable = hosts.error();
        return known;
    }
    known.hosts = std::move(*hosts);
    return known;
}

bool remember_host(KnownHosts& known, std::string_view ip, const vd_proto::HostInfo& info, std::int64_t now) {
    // A report without wake networks is not stored, and it leaves an earlier entry for this IP as
    // it was.
    if (!info.wake || info.wake->lans.empty()) return false;
    // A clock before 1970 is held at 0; cast to unsigned, a negative time would become a huge one.
    const auto seen = static_cast<std::uint64_t>(std::max<std::int64_t>(now, 0));
    KnownHost fresh{info.name, *info.wake, info.file_vault, seen};
    // An unchanged report refreshes `seen` only after more than an hour, which spares the file a
    // rewrite on each listing. Stored at 1000, a report at 4600 changes nothing, while one at 4601
    // is written. Testing for a later `seen` first also keeps the unsigned subtraction from
    // wrapping.
    if (auto it = known.hosts.find(ip); it != known.hosts.end() && same_report(it->second, fresh)) {
        // A `seen` later than now counts as fresh.
        if (it->second.seen >= seen || seen - it->second.seen <= 3600) return false;
        it->second.seen = seen;
        return true;
    }
    known.hosts.insert_or_assign(std::string{ip}, std::move(fresh));
    return true;
}

void save_known_hosts(KnownHosts& known) {
    const auto& path = known.path;
    std::error_code ec;
    if (path.has_parent_path()) std::filesystem::create_directories(path.parent_path(), ec);
    if (ec) {
        vd_base::log::warn(log_target, "can't save {}: {}", path.string(), ec.message());
        return;
    }
    if (known.unreadable) {
        // What the file held is not lost to a listing that could not read it.
        auto aside = path;
        aside += ".corrupt";
        // The file may have gone since the load; then there is nothing to keep aside and the save
        // goes on.
        if (std::filesystem::exists(path, ec)) {
            // The rename replaces an earlier ".corrupt" file. If it fails, the save is given up,
            // so the unreadable file is not overwritten.
            if (::rename(path.c_str(), aside.c_str()) != 0) {
                vd_base::log::warn(log_target, "can't save {}: it is unreadable ({}) and can't be kept aside: {}",
                                   path.string(), *known.unreadable, os_error(errno));
                return;
            }
            vd_base::log::warn(log_target, "known hosts: {} was unreadable ({}); kept as {}", path.string(),
                               *known.unreadable, aside.string());
        }
        // Cleared so that a second save of the same object does not move the good file aside.
        known.unreadable.reset();
    }
    if (auto r = vd_base::replace_file(path, known_hosts_text(known.hosts), vd_base::Durability::file); !r)
        vd_base::log::warn(log_target, "can't save {}: {}", path.string(), os_error(r.error().error));
}

std::unique_lock<std::mutex> lock_known_hosts() {
    // One mutex for the process, created on the first call; C++ makes that initialisation
    // thread-safe.
    static std::mutex m;
    return std::unique_lock{m};
}

}  // namespace VornDesktop::computers
