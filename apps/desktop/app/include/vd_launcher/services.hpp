#pragma once
// What the launcher's commands call in the areas built beside it (the
// tailnet, the cloud account, updates) and in the system (opening a file or
// address, the session windows). Each area fills its own members; an empty
// one answers as a build without that feature does.

#include "vd_launcher/sessions.hpp"

#include <vd_base/json_value.hpp>

#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>

namespace VornDesktop {

struct App;

struct Services {
    // The list object {"computers": [...], "error": ...} as JSON text;
    // true for the Tailscale network and the saved hosts, false for the cloud.
    std::function<std::string(bool tailscale)> list_computers;
    // The message, or the error text.
    std::function<std::expected<std::string, std::string>(const std::string& ip)> wake;
    // The checked address for a connect request or VD_CONNECT, or the error sentence.
    std::function<std::expected<std::string, std::string>(const std::string& address)> connect_target;
    // The normal address text of a host and optional port, or the error text.
    std::function<std::expected<std::string, std::string>(const std::string& host, std::optional<std::uint16_t> port)>
        normalize_address;
    // The account reply as JSON text, or the error text.
    std::function<std::expected<std::string, std::string>(App& app, const vd_base::json::Value& request)>
        cloud_account;
    // A newer version's text, none when up to date, or the error text.
    std::function<std::expected<std::optional<std::string>, std::string>()> check_updates;
    std::function<std::expected<void, std::string>(App& app)> install_update;
    // The update check at start; it reaches the page only through events.
    std::function<void(App& app)> startup_update_check;
    // The cloud service's base address (secure, no path).
    std::string cloud_base = "https://cloud.vorn.io";
    // Opens a web address or file in the user's default application.
    std::function<void(const std::string& target)> open_with_explorer;
    // Opens a session window; blocks until it exists.
    sessions::WindowOpener open_window;
};

// The stopgap address check while the tailnet's is not in this build: a
// cloud address is refused (no cloud client), anything else trimmed and
// given the default port 7400 when it has none.
std::expected<std::string, std::string> stopgap_connect_target(const std::string& address);

}  // namespace VornDesktop
