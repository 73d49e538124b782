/*
 * Wakes a computer either through the cloud account or through another computer of the same user
 * that is awake and willing to relay. For the second way, wake looks up what was remembered about
 * the target, gathers relays by probing the online nodes, and lets a plan match the two. It then
 * asks the planned relays one at a time over plain HTTP until one reports a packet sent. Failures
 * come back as text meant for the user.
 */
#include "vd_launcher/computers/wake.hpp"

#include "vd_base/json_reader.hpp"
#include "vd_base/utf8.hpp"
#include "vd_launcher/computers/known_hosts.hpp"
#include "vd_launcher/computers/list.hpp"
#include "vd_launcher/computers/probe.hpp"
#include "vd_signal/exchange.hpp"
#include "vd_signal/relay.hpp"

#include <fmt/format.h>
#include <fmt/ranges.h>

namespace VornDesktop::computers {
namespace {

constexpr std::size_t answer_limit = 64 * 1024;

// The awake relays of this computer's user, in node order.
std::vector<vd_wake::Relay> relay_candidates(std::string_view target, const Options& options) {
    // A missing tool or a failed status gives an empty list rather than an error, so the plan in
    // wake still decides what the user is told.
    auto tool = vd_tailscale::find_tailscale_cli(options.tool_paths);
    if (!tool) return {};
    auto nodes = vd_tailscale::status(*tool, options.tool_limit);
    if (!nodes) return {};
    std::vector<vd_tailscale::TailscaleNode> asked;
    // The vector from same_user lives until the loop ends, so its nodes can be moved out. The
    // target is left out because it can't relay its own wake.
    for (auto& n : same_user(*nodes))
        if (!n.is_self && n.online && n.ip != target) asked.push_back(std::move(n));

    // Answers line up with asked by index, and a host that gave none has an empty slot.
    const auto answers = Probes{asked, options}.wait();
    std::vector<vd_wake::Relay> relays;
    for (std::size_t i = 0; i < asked.size(); ++i)
        if (answers[i])
            if (auto r = relay_candidate(asked[i], *answers[i], options.port)) relays.push_back(std::move(*r));
    return relays;
}

}  // namespace

std::optional<vd_wake::Relay> relay_candidate(const vd_tailscale::TailscaleNode& node, const vd_proto::HostInfo& info,
                                              std::uint16_t port) {
    if (!info.wake || !info.wake->relay) return std::nullopt;
    vd_wake::Relay relay{node.host_name, host_address(node.ip, port), {}};
    // A lan that can't be turned into a network is skipped, but the relay stays in the list even
    // if no network is left.
    for (const auto& lan : info.wake->lans)
        if (auto n = vd_wake::Network::from_lan(lan)) relay.networks.push_back(*n);
    return relay;
}

// True only when the relay answers with an object whose "sent" is a whole number above zero. Any
// other outcome, from a bad address to a missing member, is false.
bool relay_request(std::string_view address, const vd_wake::Mac& mac, std::chrono::nanoseconds limit) {
    const auto to = vd_net::SocketAddress::parse(address);
    if (!to) return false;
    const auto request = fmt::format(
        "POST /api/wake/{} HTTP/1.1\r\nHost: {}\r\nContent-Length: 0\r\nConnection: close\r\n\r\n", mac.fmt(),
        address);
    const auto answer = vd_signal::exchange(*to, request, answer_limit, limit);
    if (!answer) return false;
    const auto text = vd_base::utf8::lossy(*answer);
    const auto body = vd_signal::ok_body(text);
    if (!body) return false;
    const auto doc = vd_base::json::parse(*body);
    if (!doc || doc->as_object() == nullptr) return false;
    const vd_base::json::Value* sent = nullptr;
    for (const auto& m : *doc->as_object())
        if (m.key == "sent") sent = &m.value;  // the last of repeated keys holds
    const auto* number = sent != nullptr ? sent->as_number() : nullptr;
    if (number == nullptr || !number->is_integer()) return false;
    if (auto i = number->as_int64()) return *i > 0;
    // A count too large for the signed type still counts as sent if it fits the unsigned one.
    return number->as_uint64().has_value();
}

std::expected<std::string, std::string> wake(std::string_view target, const Options& options) {
    if (vd_signal::is_cloud_address(target)) {
        if (!options.cloud) return std::unexpected("Sign in to Vorn Cloud to wake a computer.");
        // Eight is the length of "vdcloud:", so vdcloud:dev-1 reaches the account as dev-1.
        return options.cloud->wake(target.substr(8));
    }

    const auto known = load_known_hosts(options.known_hosts);
    // The lookup is by exact key, so the target must be written just as it was when the host was
    // remembered.
    const auto it = known.hosts.find(target);
    if (it == known.hosts.end()) return std::unexpected("This Mac never told us how to wake it.");
    const auto& host = it->second;

    const auto plan = vd_wake::plan(host.wake, relay_candidates(target, options));
    if (const auto* no = std::get_if<vd_wake::WakePlan::Impossible>(&plan.kind))
        return std::unexpected(fmt::format("Can't wake {}: {}.", host.name, no->reason));

    const auto& chosen = std::get<vd_wake::WakePlan::Relays>(plan.kind);
    std::vector<std::string> tried;
    for (const auto& relay : chosen.relays) {
        int sent = 0;
        // Every MAC is tried even after one succeeds, since a host can have several interfaces.
        // The requests run in turn, each with its own probe_limit.
        for (const auto& mac : chosen.macs)
            if (relay_request(relay.address, mac, options.probe_limit)) ++sent;
        // Success means that a relay reported sending a packet, not that the computer woke. Later
        // relays are then not asked.
        if (sent > 0) return fmt::format("Sent {} a wake packet through {}.", host.name, relay.name);
        tried.push_back(relay.name);
    }
    return std::unexpected(fmt::format("Couldn't send the wake packet through {}.", fmt::join(tried, ", ")));
}

}  // namespace VornDesktop::computers
