/*
 * Stores each role's sign-in and signing key, and the pinned keys of other devices. Sign-ins and
 * signing keys go through read_secret and write_secret, which ask entry() whether the credential
 * store applies; a set VD_CLOUD_DIR leaves plain files under cloud_dir() as the only place. Pins
 * live in pins.json alone: load_pins reads them once, and Pins::check rereads and merges the file,
 * under a lock where it can get one, before it judges a key. Errors travel back in Result, except
 * where load_credentials and load_pins log a warning and carry on with nothing loaded.
 */
#include "vd_cloud/store.hpp"

#include "files.hpp"

#include "vd_cloud/api.hpp"

#include "vd_base/base64.hpp"
#include "vd_base/log.hpp"
#include "vd_base/replace_file.hpp"
#include "vd_base/utf8.hpp"

#include <fmt/format.h>

#include <cerrno>
#include <cstdlib>

#include <unistd.h>

namespace vd_cloud::store {
namespace {

constexpr std::string_view log_target = "vd_cloud::store";

const char* env(const char* name) { return std::getenv(name); }

// The result is a view into the argument, so it must not outlive that text. For " ab\n" b is 1 and
// e is 2, which gives the two characters "ab"; blank input gives an empty view.
std::string_view trim(std::string_view s) {
    constexpr std::string_view space = " \t\r\n\f\v";
    auto b = s.find_first_not_of(space);
    if (b == std::string_view::npos) return {};
    auto e = s.find_last_not_of(space);
    return s.substr(b, e - b + 1);
}

std::string secret_name(Role role, std::string_view suffix) { return fmt::format("{}{}", role_name(role), suffix); }

}  // namespace

// Reads the environment anew on each call, so a changed variable takes effect at once and nothing
// is cached.
std::filesystem::path cloud_dir() {
    std::filesystem::path base;
    if (const char* forced = env("VD_CLOUD_DIR")) {
        base = forced;
    } else {
        if (const char* appdata = env("APPDATA")) {
            base = appdata;
        } else if (const char* config = env("XDG_CONFIG_HOME"); config && *config) {
            // An empty XDG_CONFIG_HOME does not get here: it counts as unset, and HOME is tried
            // next.
            base = config;
        } else if (const char* home = env("HOME")) {
            base = std::filesystem::path{home} / ".config";
        } else {
            base = ".";
        }
        // Only the per-user folders get this suffix; a forced directory is used as given.
        base = base / "Vorn Desktop" / "cloud";
    }
    // The server's environment name ends the path in both cases, so sign-ins, keys and pins of
    // different environments do not mix.
    return base / api::DEFAULT_SERVER.environment();
}

// Does for the credential store what the last path part does for files: each environment gets its
// own service name. The early return avoids a name that ends in a dot.
std::string service_name() {
    const auto& environment = api::DEFAULT_SERVER.environment();
    if (environment.empty()) return "io.vorn.desktop.cloud";
    return "io.vorn.desktop.cloud." + environment;
}

// An empty optional tells the callers to use files only. The test is for null, so VD_CLOUD_DIR set
// to an empty string also turns the credential store off. The Entry keeps a pointer to the store,
// which must outlive it.
Result<std::optional<Entry>> entry(std::string_view name, CredentialStore& store) {
    if (env("VD_CLOUD_DIR") != nullptr) return std::optional<Entry>{};
    return std::optional<Entry>{Entry{&store, service_name(), std::string(name)}};
}

// An empty optional means that neither place holds the secret, which signing_key takes as leave to
// make a new key. Everything else that goes wrong must therefore be an error.
Result<std::optional<std::string>> read_secret(std::string_view name, CredentialStore& store) {
    auto e = entry(name, store);
    if (!e) return std::unexpected(std::move(e.error()));
    if (*e) {
        auto kept = (*e)->store->get((*e)->service, (*e)->user);
        // A failing credential store ends the read here. Going on to the file could report the
        // secret as absent, and signing_key would then replace a key that still exists.
        if (!kept) return std::unexpected(Error{std::move(kept.error().text)});
        if (*kept) return std::move(*kept);
    }
    auto path = cloud_dir() / name;
    auto file = files::read(path);
    if (!file) return std::unexpected(Error{std::move(file.error())});
    if (!*file) return std::optional<std::string>{};
    // Checked before the move below, so a damaged file stays where it is and does not enter the
    // credential store.
    if (!vd_base::utf8::valid(**file)) return std::unexpected(Error{fmt::format("{} is not UTF-8 text", path.string())});
    // A file left from a forced directory moves into the credential store.
    if (*e) {
        if (auto moved = write_secret(name, **file, store); !moved) return std::unexpected(std::move(moved.error()));
    }
    return std::move(*file);
}

// No text means delete, while an empty text is stored as a value.
Result<void> write_secret(std::string_view name, std::optional<std::string_view> text, CredentialStore& store) {
    auto path = cloud_dir() / name;
    auto e = entry(name, store);
    if (!e) return std::unexpected(std::move(e.error()));
    if (!*e) {
        if (text) return write_atomic(path, *text);
        return remove_if_exists(path);
    }
    if (text) {
        if (auto set = (*e)->store->set((*e)->service, (*e)->user, *text); !set)
            return std::unexpected(Error{std::move(set.error().text)});
    } else {
        if (auto removed = (*e)->store->remove((*e)->service, (*e)->user); !removed)
            return std::unexpected(Error{std::move(removed.error().text)});
    }
    // Runs only after the credential store took the change, so a failure above leaves the file as
    // it was. A file left behind after a delete would be found by the next read_secret and moved
    // back into the store.
    return remove_if_exists(path);
}

// Makes the parent folders first, so the first save on a new profile succeeds.
Result<void> write_atomic(const std::filesystem::path& path, std::string_view bytes) {
    if (auto made = files::make_dirs(path.parent_path()); !made) return std::unexpected(Error{std::move(made.error())});
    if (auto replaced = vd_base::replace_file(path, bytes); !replaced)
        return std::unexpected(Error{files::system_text(replaced.error().path, replaced.error().error)});
    return {};
}

Result<void> remove_if_exists(const std::filesystem::path& path) {
    // A file that is already gone counts as removed, so deleting twice is no error.
    if (::unlink(path.c_str()) == 0 || errno == ENOENT) return {};
    return std::unexpected(Error{files::system_text(path, errno)});
}

Result<std::optional<Credentials>> read_credentials(Role role, CredentialStore& store) {
    auto text = read_secret(secret_name(role, ".json"), store);
    if (!text) return std::unexpected(std::move(text.error()));
    if (!*text) return std::optional<Credentials>{};
    auto credentials = read<Credentials>(**text);
    if (!credentials) return std::unexpected(Error{credentials.error().text()});
    // Another role's or another service's sign-in counts as none here.
    std::string_view server = credentials->server;
    while (!server.empty() && server.back() == '/') server.remove_suffix(1);
    // Only the stored address loses its trailing slashes, so a built-in address ending in one
    // would match no sign-in. The view points into credentials, which is why the move comes after
    // this comparison.
    if (credentials->device.kind != role || server != api::DEFAULT_SERVER.server()) return std::optional<Credentials>{};
    return std::optional<Credentials>{std::move(*credentials)};
}

// For callers that can treat an unreadable sign-in as signed out; use read_credentials to tell the
// two apart.
std::optional<Credentials> load_credentials(Role role, CredentialStore& store) {
    auto read = read_credentials(role, store);
    if (!read) {
        vd_base::log::warn(log_target, "cloud: cannot read credentials: {}", read.error().text);
        return std::nullopt;
    }
    return std::move(*read);
}

// The name comes from the device's own kind, which is what read_credentials compares with the role
// it is asked for.
Result<void> save_credentials(const Credentials& credentials, CredentialStore& store) {
    return write_secret(secret_name(credentials.device.kind, ".json"), write(credentials), store);
}

Result<void> delete_credentials(Role role, CredentialStore& store) {
    return write_secret(secret_name(role, ".json"), std::nullopt, store);
}

// Creates the key on first use. A stored key that does not decode is an error and is not replaced,
// because a new key would no longer match the one the device signed in with.
Result<SigningKey> signing_key(Role role, CredentialStore& store) {
    auto name = secret_name(role, ".key");
    auto text = read_secret(name, store);
    if (!text) return std::unexpected(std::move(text.error()));
    if (*text) {
        auto seed = vd_base::base64::decode(trim(**text));
        // The length must be settled before the copy, which writes as many bytes as the seed has
        // into an array of 32.
        if (!seed || seed->size() != 32) return std::unexpected(Error{"invalid cloud signing key"});
        std::array<std::uint8_t, 32> bytes{};
        std::copy(seed->begin(), seed->end(), bytes.begin());
        return SigningKey::from_seed(bytes);
    }
    auto key = SigningKey::generate();
    // The key is handed out only once it is stored; otherwise the next run would make a different
    // one.
    if (auto saved = write_secret(name, key.seed_base64(), store); !saved) return std::unexpected(std::move(saved.error()));
    return key;
}

// The map is sorted by id, so equal pins give equal text.
std::string pins_text(const std::map<std::string, std::string>& map) {
    auto w = vd_base::json::Writer::pretty(2);
    w.begin_object();
    for (const auto& [id, key] : map) {
        w.key(id);
        w.string(key);
    }
    w.end_object();
    return w.take();
}

std::expected<std::map<std::string, std::string>, std::string> read_pins_text(std::string_view text) {
    auto value = vd_base::json::parse(text);
    if (!value) return std::unexpected(value.error().text());
    const auto* members = value->as_object();
    if (members == nullptr) return std::unexpected(std::string{"it is not a JSON object"});
    std::map<std::string, std::string> map;
    for (const auto& m : *members) {
        const auto* key = m.value.as_string();
        if (key == nullptr) {
            return std::unexpected(fmt::format("a pinned key is not a string at line {}, column {}", m.value.at.line,
                                               m.value.at.column));
        }
        // If an id occurs twice, the later key wins.
        map.insert_or_assign(m.key, *key);
    }
    return map;
}

namespace {

// The pins on disk now: none for a missing file, an error for a bad one.
std::expected<std::map<std::string, std::string>, std::string> read_pins_file(const std::filesystem::path& path) {
    auto text = files::read(path);
    if (!text) return std::unexpected(std::move(text.error()));
    if (!*text) return std::map<std::string, std::string>{};
    return read_pins_text(**text);
}

std::string refusal(const std::filesystem::path& path, std::string_view why) {
    return fmt::format(
        "the pinned device keys in {} can't be read ({}); refusing to trust any device key until the file is mended "
        "or removed",
        path.string(), why);
}

}  // namespace

// After a bad file the Pins object starts empty but keeps the path, so check() meets the same file
// again and refuses to judge until it can be read.
Pins load_pins() {
    auto path = cloud_dir() / "pins.json";
    auto map = read_pins_file(path);
    if (!map) {
        vd_base::log::warn(log_target, "cloud: {}", refusal(path, map.error()));
        return Pins{std::move(path), {}};
    }
    return Pins{std::move(path), std::move(*map)};
}

// Trusts a device's key on first sight and holds the device to it afterwards. With a1 pinned to
// K1, K1 gives Same and K2 gives Changed, and the pin stays K1; an unknown id is added and gives
// Pinned.
Result<PinCheck> Pins::check(std::string_view device_id, std::string_view key) {
    auto judge = [&]() -> std::optional<PinCheck> {
        auto it = map_.find(std::string(device_id));
        if (it == map_.end()) return std::nullopt;
        return it->second == key ? PinCheck::Same : PinCheck::Changed;
    };

    auto made = files::make_dirs(path_.parent_path());
    // Declared at function level so that the lock spans the read, the merge and the write. Two
    // processes pinning at once could otherwise each write a file without the other's pin.
    std::optional<files::Lock> lock;
    std::optional<std::string> unlocked;
    if (!made) {
        unlocked = made.error();
    } else if (auto taken = files::Lock::take(path_.parent_path() / "pins.lock"); !taken) {
        unlocked = taken.error();
    } else {
        lock.emplace(std::move(*taken));
    }

    // Without the lock (the folder can't be made or opened) the file is still
    // read, so that a bad one is refused all the same.
    auto on_disk = read_pins_file(path_);
    if (!on_disk) {
        auto text = refusal(path_, on_disk.error());
        vd_base::log::warn(log_target, "cloud: {}", text);
        return std::unexpected(Error{std::move(text)});
    }
    // Pins made elsewhere since the load join ours; a pin that only this
    // process holds (its save failed) stays.
    for (auto& [id, pinned] : map_) on_disk->try_emplace(id, pinned);
    // On a conflict the file wins, since try_emplace leaves an id that is already there. If memory
    // has a1 with K1 and the file has K2, checking K1 now gives Changed.
    map_ = std::move(*on_disk);

    if (auto known = judge()) return *known;
    // The pin holds in memory even if saving fails below; a later check that adds another pin
    // writes it along.
    map_.emplace(device_id, key);
    // Without the lock nothing is written, as the write could drop pins another process has just
    // added.
    if (unlocked) {
        vd_base::log::warn(log_target, "cloud: can't save pins: {}", *unlocked);
    } else if (auto saved = write_atomic(path_, pins_text(map_)); !saved) {
        vd_base::log::warn(log_target, "cloud: can't save pins: {}", saved.error().text);
    }
    return PinCheck::Pinned;
}

}  // namespace vd_cloud::store
