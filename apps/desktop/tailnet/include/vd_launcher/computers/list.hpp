#pragma once
// "Your computers": the nodes of the user's tailnet, each online one probed
// for the host program in parallel, combined with the known hosts and sorted
// (running hosts, then sleeping ones, then online computers, then the rest);
// or the cloud account's computers. Runs on the blocking pool: it blocks for
// the tool and the probes.

#include "vd_launcher/computers/computer.hpp"
#include "vd_launcher/computers/known_hosts.hpp"
#include "vd_launcher/computers/options.hpp"
#include "vd_proto/host.hpp"
#include "vd_tailscale/status.hpp"

#include <optional>
#include <string_view>
#include <thread>
#include <vector>

namespace VornDesktop::computers {

// The body of `list_computers`: `tailscale` true for "tailscale", false for "cloud".
ComputerList list(bool tailscale, const Options& options);

// "GET /api/info" at the IP and the host port; nothing when no host program answered.
std::optional<vd_proto::HostInfo> probe_host(std::string_view ip, const Options& options);

// One probe thread per node, in node order: this computer at 127.0.0.1, the
// others at their IP, offline nodes not at all. `wait` joins them all.
class Probes {
public:
    Probes(const std::vector<vd_tailscale::TailscaleNode>& nodes, const Options& options);
    Probes(const Probes&) = delete;
    Probes& operator=(const Probes&) = delete;
    ~Probes();
    // One answer per node; a thread that could not start or ended by a fault is no answer.
    std::vector<std::optional<vd_proto::HostInfo>> wait();

private:
    std::vector<std::optional<vd_proto::HostInfo>> answers_;
    std::vector<std::thread> threads_;
};

struct Rows {
    std::vector<Computer> rows;
    bool changed = false;  // a known host was stored or refreshed
};

// The rows in node order, remembering the hosts that answered.
Rows build_rows(const std::vector<vd_tailscale::TailscaleNode>& nodes,
                const std::vector<std::optional<vd_proto::HostInfo>>& answers, KnownHosts& known, std::int64_t now,
                std::uint16_t port = host_port);

// By rank, this computer first within a rank, then by lower-cased name.
void sort_rows(std::vector<Computer>& rows);

}  // namespace VornDesktop::computers
