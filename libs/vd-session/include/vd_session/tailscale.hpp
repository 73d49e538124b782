#pragma once
// The Tailscale command-line tool, run as a child process. The session asks
// it for this computer's tailnet address when nothing else gives a usable
// local address (host and viewer on one computer). Every call blocks until
// the tool has exited.

#include "vd_net/socket_address.hpp"

#include <expected>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace vd_session::tailscale {

// Where the tool is installed on Linux, tried in this order: a hand-installed
// binary, Homebrew on Linux, the distribution package.
std::span<const std::filesystem::path> install_paths();

// The first of `paths` that names an existing file (a link counts by its target).
std::optional<std::filesystem::path> find_tailscale_cli(std::span<const std::filesystem::path> paths = install_paths());

// Runs the tool with `args`, standard input empty, and gives its standard output.
std::expected<std::string, std::string> run(const std::filesystem::path& tool, const std::vector<std::string>& args);

// This computer's tailnet address: the first line of what "ip -4" prints.
std::expected<vd_net::IpAddress, std::string> self_ipv4(const std::filesystem::path& tool);

}  // namespace vd_session::tailscale
