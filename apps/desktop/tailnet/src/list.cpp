/*
 * Builds the computer list, either from the cloud account's rows or from the tailnet. For the
 * tailnet, `list` asks the tool for the nodes, keeps those of the same user and probes the online
 * ones in parallel. It then merges the answers with the known hosts under their lock, and sorts
 * the rows. A failing tool or cloud account ends the list early with an error text, while a silent
 * host only changes its own row.
 */
#include "vd_launcher/computers/list.hpp"

#include "vd_base/thread.hpp"
#include "vd_launcher/computers/probe.hpp"
#include "vd_signal/host_info.hpp"

#include <fmt/format.h>
#include <unicode/locid.h>
#include <unicode/unistr.h>

#include <algorithm>

namespace VornDesktop::computers {
namespace {

// Thirty days less one second: a node seen exactly thirty days ago counts as offline.
constexpr std::int64_t recent_limit = 2591999;

// Uses ICU's root locale, so names beyond ASCII are lowered too and the order does not depend on
// the user's language.
std::string lower(const std::string& name) {
    std::string out;
    icu::UnicodeString::fromUTF8(name).toLower(icu::Locale::getRoot()).toUTF8String(out);
    return out;
}

// The order of the tests matters: a row can be both asleep and online, and then ranks as asleep.
int rank(const Computer& c) {
    if (c.runs_host) return 0;
    if (c.asleep) return 1;
    if (c.online) return 2;
    return 3;
}

Computer row(const vd_tailscale::TailscaleNode& node, const std::optional<vd_proto::HostInfo>& answer,
             const KnownHost* known, std::int64_t now, std::uint16_t port) {
    Computer c;
    c.name = node.host_name;
    c.ip = node.ip;
    c.os = node.os;
    c.online = node.online;
    c.is_this_mac = node.is_self;
    c.address = node.is_self ? fmt::format("127.0.0.1:{}", port) : fmt::format("{}:{}", node.ip, port);
    // An online node is recent whatever its last-seen time, so a known host that is online but
    // silent shows as asleep. An offline node with no last-seen time is not recent.
    const bool recent = node.online || (node.last_seen && now - *node.last_seen <= recent_limit);
    if (answer) {
        c.runs_host = true;
        c.at_login_window = answer->session == "loginwindow";
        c.status = fmt::format("{} · {}", c.at_login_window ? "At the login window" : "Ready", node.ip);
        // The host's own answer wins, then the stored value, then false.
        c.file_vault = answer->file_vault.value_or(known != nullptr && known->file_vault.value_or(false));
        if (!answer->name.empty()) c.host_name = answer->name;
    } else if (known != nullptr) {
        c.asleep = recent;
        // Holds for a known host shown as "Offline" too: being in the map means it once reported
        // wake networks.
        c.can_wake = true;
        c.status = fmt::format("{} · {}", recent ? "Asleep" : "Offline", node.ip);
        c.file_vault = known->file_vault.value_or(false);
    } else {
        c.status = node.online ? fmt::format("Online, Vorn Desktop host not running · {}", node.ip)
                               : fmt::format("Offline · {}", node.ip);
    }
    return c;
}

}  // namespace

std::optional<vd_proto::HostInfo> probe_host(std::string_view ip, const Options& options) {
    return vd_signal::fetch_host_info(host_address(ip, options.port), options.probe_limit);
}

// The threads keep references to this object and to `options`, so both must outlive them; the IP
// is copied. `answers_` gets its full size before the first thread starts and is never resized, so
// each thread writes its own element without a lock.
Probes::Probes(const std::vector<vd_tailscale::TailscaleNode>& nodes, const Options& options)
    : answers_(nodes.size()) {
    threads_.reserve(nodes.size());
    for (std::size_t i = 0; i < nodes.size(); ++i) {
        if (!nodes[i].online) continue;
        const std::string ip = nodes[i].is_self ? "127.0.0.1" : nodes[i].ip;
        try {
            threads_.push_back(vd_base::spawn_thread("vd-host-probe", [this, i, ip, &options] {
                // An exception that left the thread's function would terminate the process.
                try {
                    answers_[i] = probe_host(ip, options);
                } catch (...) {
                    answers_[i].reset();
                }
            }));
        } catch (const std::system_error&) {
            // No thread for this node (out of resources): it counts as not answering.
        }
    }
}

// Destroying a `std::thread` that is still joinable terminates the process, so threads are joined
// here when `wait` was not called.
Probes::~Probes() {
    for (auto& t : threads_)
        if (t.joinable()) t.join();
}

std::vector<std::optional<vd_proto::HostInfo>> Probes::wait() {
    // Joining comes before the read of `answers_`, which the threads write without a lock. The
    // `joinable` test allows a second call.
    for (auto& t : threads_)
        if (t.joinable()) t.join();
    return answers_;
}

Rows build_rows(const std::vector<vd_tailscale::TailscaleNode>& nodes,
                const std::vector<std::optional<vd_proto::HostInfo>>& answers, KnownHosts& known, std::int64_t now,
                std::uint16_t port) {
    Rows out;
    out.rows.reserve(nodes.size());
    for (std::size_t i = 0; i < nodes.size(); ++i) {
        const auto& node = nodes[i];
        const auto& answer = answers[i];
        // Remembering comes before the lookup below, so the row is built from what the host has
        // just said. This computer is neither stored nor looked up.
        if (answer && !node.is_self && remember_host(known, node.ip, *answer, now)) out.changed = true;
        const KnownHost* stored = nullptr;
        if (!node.is_self)
            if (auto it = known.hosts.find(node.ip); it != known.hosts.end()) stored = &it->second;
        out.rows.push_back(row(node, answer, stored, now, port));
    }
    return out;
}

void sort_rows(std::vector<Computer>& rows) {
    // The position breaks ties, which makes the sort stable.
    struct Keyed {
        int rank;
        bool self;
        std::string name;
        std::size_t at;
        Computer* row;
    };
    std::vector<Keyed> keyed;
    keyed.reserve(rows.size());
    // Each name is lowered once here instead of in every comparison. `keyed.size()` is the row's
    // index at this point, and the pointers hold because `rows` is not resized while they are in
    // use.
    for (auto& r : rows) keyed.push_back({rank(r), r.is_this_mac, lower(r.name), keyed.size(), &r});
    std::sort(keyed.begin(), keyed.end(), [](const Keyed& a, const Keyed& b) {
        if (a.rank != b.rank) return a.rank < b.rank;
        if (a.self != b.self) return a.self;
        if (a.name != b.name) return a.name < b.name;
        return a.at < b.at;
    });
    std::vector<Computer> sorted;
    sorted.reserve(rows.size());
    // Empties the old rows through the pointers, which is fine only because `rows` is replaced
    // right after.
    for (auto& k : keyed) sorted.push_back(std::move(*k.row));
    rows = std::move(sorted);
}

ComputerList list(bool tailscale, const Options& options) {
    if (!tailscale) {
        if (!options.cloud) return {};
        auto rows = options.cloud->computers();
        if (!rows) return {{}, rows.error()};
        return {std::move(*rows), std::nullopt};
    }

    auto tool = vd_tailscale::find_tailscale_cli(options.tool_paths);
    if (!tool) return {{}, "Install Tailscale and enable its CLI, then refresh."};
    auto nodes = vd_tailscale::status(*tool, options.tool_limit);
    if (!nodes) return {{}, nodes.error()};

    const auto kept = same_user(*nodes);
    // Probing finishes before the lock is taken, so slow hosts don't hold up another listing's
    // load and save. `wait` returns a copy, which outlives the temporary `Probes`.
    auto answers = Probes{kept, options}.wait();

    // From load to save under the lock, so that a listing running beside
    // this one cannot save over what this one learned.
    Rows rows;
    {
        auto lock = lock_known_hosts();
        auto known = load_known_hosts(options.known_hosts);
        rows = build_rows(kept, answers, known, options.now(), options.port);
        if (rows.changed) save_known_hosts(known);
    }
    sort_rows(rows.rows);
    return {std::move(rows.rows), std::nullopt};
}

}  // namespace VornDesktop::computers
