#pragma once
// What the cloud client keeps on this computer: the cloud directory, each
// role's sign-in and device signing key (in the credential store, or as files
// of mode 0600 when VD_CLOUD_DIR forces a directory), and the pinned public
// keys of other devices in "pins.json". Every operation reads the environment
// again; none keeps state of its own besides what it writes.
//
// Secrets never reach a log line or an error text.

#include "vd_cloud/keys.hpp"
#include "vd_cloud/records.hpp"

#include "vd_platform_credentials/store.hpp"

#include <expected>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

namespace vd_cloud::store {

// A storage error: the file system's, the credential store's or the JSON
// reader's text, or the store's own.
struct Error {
    std::string text;
    bool operator==(const Error&) const = default;
};

template <typename T>
using Result = std::expected<T, Error>;

using CredentialStore = vd_platform::credentials::Store;

// VD_CLOUD_DIR when set (even empty), else APPDATA, XDG_CONFIG_HOME or
// ~/.config joined with "Vorn Desktop" and "cloud"; then the service's environment.
std::filesystem::path cloud_dir();

// The credential store's service name: "io.vorn.desktop.cloud." and the environment.
std::string service_name();

// Where a secret lives when the credential store is in use.
struct Entry {
    CredentialStore* store;
    std::string service;
    std::string user;
};

// None when VD_CLOUD_DIR is set: then secrets are files.
Result<std::optional<Entry>> entry(std::string_view name, CredentialStore& store = vd_platform::credentials::system());
Result<std::optional<std::string>> read_secret(std::string_view name,
                                               CredentialStore& store = vd_platform::credentials::system());
// No text deletes the secret.
Result<void> write_secret(std::string_view name, std::optional<std::string_view> text,
                          CredentialStore& store = vd_platform::credentials::system());

// Writes `bytes` durably at `path` (mode 0600; missing folders made with mode
// 0700): a temporary file of a name unique to this write, made exclusively,
// written and flushed to disk, renamed over the target, and the folder flushed.
Result<void> write_atomic(const std::filesystem::path& path, std::string_view bytes);
// "Not found" counts as done.
Result<void> remove_if_exists(const std::filesystem::path& path);

// The role's sign-in when it belongs to this role and to the built-in service.
Result<std::optional<Credentials>> read_credentials(Role role,
                                                    CredentialStore& store = vd_platform::credentials::system());
// The same, with a failure logged and taken as not signed in.
std::optional<Credentials> load_credentials(Role role, CredentialStore& store = vd_platform::credentials::system());
Result<void> save_credentials(const Credentials& credentials,
                              CredentialStore& store = vd_platform::credentials::system());
Result<void> delete_credentials(Role role, CredentialStore& store = vd_platform::credentials::system());

// The role's device signing key; made and saved when none is stored. It is
// never deleted: it outlives a sign-out and serves the next sign-in.
Result<SigningKey> signing_key(Role role, CredentialStore& store = vd_platform::credentials::system());

enum class PinCheck { Same = 0, Pinned = 1, Changed = 2 };

// The device keys seen before, by device id. The connector keeps one behind a
// mutex (`SharedPins`) for all its guards.
class Pins {
public:
    Pins(std::filesystem::path path, std::map<std::string, std::string> map)
        : path_(std::move(path)), map_(std::move(map)) {}

    // Judges `key` for `device_id` against the pins on disk, which other
    // connectors and other processes add to: under a lock on "pins.lock" it
    // reads "pins.json" again, judges, and on a first pin writes the merged
    // set. An unreadable "pins.json" is never overwritten: the check then
    // fails with a sentence that names the file, since without the earlier
    // pins a changed key would be trusted afresh.
    Result<PinCheck> check(std::string_view device_id, std::string_view key);

    const std::filesystem::path& path() const { return path_; }
    const std::map<std::string, std::string>& map() const { return map_; }

private:
    std::filesystem::path path_;
    std::map<std::string, std::string> map_;
};

// Missing: an empty set. Unreadable or malformed: logged, and every check refused.
Pins load_pins();

struct SharedPins {
    explicit SharedPins(Pins loaded) : pins(std::move(loaded)) {}
    std::mutex mutex;
    Pins pins;
};

// The "pins.json" text: pretty, two spaces, no newline at the end; "{}" when empty.
std::string pins_text(const std::map<std::string, std::string>& map);
// Strict: an object of strings (a later repeat wins), only white space around it.
std::expected<std::map<std::string, std::string>, std::string> read_pins_text(std::string_view text);

}  // namespace vd_cloud::store
