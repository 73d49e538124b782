#pragma once
// The Tailscale command-line tool, run as a child process: the one client of
// it that the launcher (computer list, waking) and the session (this
// computer's tailnet address) share. Nothing here keeps state or threads;
// every call blocks its caller until the tool has exited or its time is up,
// when the tool is ended: a stuck tool must not hang a listing or a session.

#include "vd_base/json_value.hpp"
#include "vd_net/socket_address.hpp"
#include "vd_tailscale/status.hpp"

#include <chrono>
#include <expected>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace vd_tailscale {

// Where the tool is installed on Linux, tried in this order: a hand-installed
// binary, Homebrew on Linux, the distribution packages. Absolute paths only,
// so the current folder never names the tool.
std::span<const std::filesystem::path> install_paths();

// The first of `paths` that names an existing file (a link counts by its target).
std::optional<std::filesystem::path> find_tailscale_cli(std::span<const std::filesystem::path> paths = install_paths());

// "status --json" lists every node of a tailnet, which can take the tool a while.
inline constexpr std::chrono::seconds status_limit{10};
// The session waits for this on its own thread before it answers the host.
inline constexpr std::chrono::seconds address_limit{3};

// Runs the tool with `args` (standard input empty) and gives its standard
// output; both streams are read in full while it runs. Errors:
// "tailscale: {os error}" when it can't start, "tailscale {args} failed:
// {stderr, trimmed}" when it exits otherwise than with 0, and "tailscale
// {args} failed: no answer within {limit}" when it was ended for taking too long.
std::expected<std::string, std::string> run(const std::filesystem::path& tool, const std::vector<std::string>& args,
                                            std::chrono::nanoseconds limit);

// `run`, then standard output as one JSON document ("tailscale {args} returned bad JSON: {error}").
std::expected<vd_base::json::Value, std::string> run_json(const std::filesystem::path& tool,
                                                          const std::vector<std::string>& args,
                                                          std::chrono::nanoseconds limit);

// The nodes of "status --json" (this computer first).
std::expected<std::vector<TailscaleNode>, std::string> status(const std::filesystem::path& tool,
                                                              std::chrono::nanoseconds limit = status_limit);

// This computer's tailnet address: the first line of what "ip -4" prints.
std::expected<vd_net::IpAddress, std::string> self_ipv4(const std::filesystem::path& tool,
                                                        std::chrono::nanoseconds limit = address_limit);

}  // namespace vd_tailscale
