#pragma once
// The self-updater: the check of the update feed (at start and when the page
// asks) and the install of the release that check accepted. The install
// downloads the installer into memory, verifies its size, SHA-256 and
// signature, saves it, reads it back and checks it again, copies the
// verified bytes into a sealed memory file and has the main thread start that
// file (no shell, a session of its own) when no remote session is open; the
// program then exits with code 0. What runs is the bytes that were verified,
// whatever happens to the saved file afterwards.

#include "vd_launcher/update/feed.hpp"
#include "vd_launcher/update/fetch.hpp"

#include <vd_launcher/app.hpp>

#include <cstdint>
#include <expected>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace VornDesktop::updater {

// Starts the program held by the descriptor with these arguments; the
// system's error text when it does not start.
using Starter = std::function<std::expected<void, std::string>(int program, const std::vector<std::string>& argv)>;
Starter real_starter();

struct Settings {
    // "https://" and a host: serves the feed and the installers.
    std::string origin;
    PublicKey public_key{};
    HttpAgent agent;
    // The feed's `size` is not signed: above this nothing is downloaded.
    std::uint64_t max_installer_size = 0;
    std::function<SystemVersion()> system_version;
    Starter start;

    // The built-in origin, key and ceiling; VD_UPDATE_TEST_ORIGIN and
    // VD_UPDATE_TEST_CA (a PEM file) point a test run at a server of its own.
    static Settings built_in(const Environment& env);
};

// The running kernel's version.
SystemVersion running_system_version();

class Updater {
public:
    explicit Updater(Settings settings);

    // None (no newer release for this system), the offered release, or the
    // error text. Blocking.
    std::expected<std::optional<Feed>, std::string> check();
    // Nothing once the installer has started (the program is ending), or the
    // error text. Blocking, off the main thread; waits for the main thread once.
    std::expected<void, std::string> install(App& app);
    // On the main thread: runs one check on the launcher's pool (joined with
    // it) and tells the page of an offered release.
    void startup_check(App& app);

    UpdateClient update_client() const;
    std::optional<Feed> latest();

private:
    std::expected<void, std::string> install_locked(App& app);

    Settings settings_;
    std::mutex latest_mutex_;
    std::optional<Feed> latest_;
    std::mutex installing_;
};

// The launcher's `check_updates`, `install_update` and start-up check.
void plug_in(Updater& updater, Services& services);

// The download folder under the local data folder (LOCALAPPDATA, else
// $XDG_CACHE_HOME, else ~/.cache); none when there is no such folder.
std::optional<std::filesystem::path> download_folder(const Environment& env);

// Deletes the installers saved before and writes this one; its path.
std::expected<std::filesystem::path, UpdateError> save_installer(const std::filesystem::path& folder,
                                                                 const std::string& name,
                                                                 std::span<const std::uint8_t> bytes);
// The saved file read back whole, when it is still what was downloaded.
std::expected<std::vector<std::uint8_t>, UpdateError> check_saved_installer(const std::filesystem::path& path,
                                                                             const Feed& feed);

}  // namespace VornDesktop::updater
