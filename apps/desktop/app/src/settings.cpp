/*
 * Keeps the user's choices as one JSON object that is read from the file at first use and written
 * back whole after each change. Lookups and saves lock the mutex and call load_locked first, so
 * the order of calls doesn't matter. Members this code doesn't know stay in object_ and survive a
 * save. get_settings and session_settings build their results from single lookups, and set_setting
 * checks key and type before it saves.
 */
#include "vd_launcher/settings.hpp"

#include "vd_launcher/log.hpp"
#include "vd_launcher/version.hpp"

#include <vd_base/json_reader.hpp>
#include <vd_base/json_record.hpp>
#include <vd_base/json_writer.hpp>
#include <vd_base/replace_file.hpp>
#include <vd_base/utf8.hpp>
#include <vd_viewer/log.hpp>

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <system_error>

namespace VornDesktop {
namespace {

namespace json = vd_base::json;

// A variable that is set but empty counts as unset, so an empty APPDATA lets XDG_CONFIG_HOME
// decide.
const char* non_empty_env(const char* name) {
    const char* v = std::getenv(name);
    return (v != nullptr && *v != '\0') ? v : nullptr;
}

// JSON text keeps the type visible in an error message: the string "false" shows its quotes, the
// boolean doesn't.
std::string compact(const json::Value& v) {
    json::Writer w;
    json::detail::write_dom(w, v);
    return w.take();
}

// An unreadable file is moved aside before anything can overwrite it, so the
// user's choices stay recoverable; the launcher goes on from the defaults.
bool keep_aside(const std::filesystem::path& file, std::string_view why) {
    const auto stamp = std::chrono::duration_cast<std::chrono::seconds>(
                           std::chrono::system_clock::now().time_since_epoch())
                           .count();
    auto aside = file;
    aside += fmt::format(".unreadable-{}", stamp);
    std::error_code ec;
    std::filesystem::rename(file, aside, ec);
    if (ec) {
        log::write_line(fmt::format("settings: {} is unreadable ({}) and can't be kept aside ({}); not saving over it",
                                    file.string(), why, ec.message()));
        // The caller turns this false into keep_file_, which stops every later write to the file.
        return false;
    }
    log::write_line(fmt::format("settings: {} is unreadable ({}); kept as {}; using the defaults", file.string(), why,
                                aside.string()));
    return true;
}

}  // namespace

std::filesystem::path settings_path(const std::filesystem::path& executable) {
    std::filesystem::path base;
    if (const char* app = non_empty_env("APPDATA")) {
        base = app;
    } else if (const char* config = non_empty_env("XDG_CONFIG_HOME")) {
        base = config;
    } else if (const char* home = non_empty_env("HOME")) {
        base = std::filesystem::path{home} / ".config";
    } else {
        base = non_empty_env("TMPDIR") ? non_empty_env("TMPDIR") : "/tmp";
    }
    bool dev = false;
    // Only a directory named exactly "target" counts, and the executable's own name is left out:
    // /src/target/debug/app uses settings-dev.json, /opt/targets/app uses settings.json.
    // Development runs thus don't touch the installed launcher's choices.
    for (const auto& part : executable.parent_path()) dev = dev || part == "target";
    return base / "Vorn Desktop" / (dev ? "settings-dev.json" : "settings.json");
}

SettingsStore::SettingsStore(std::filesystem::path file) : file_(std::move(file)) {}

void SettingsStore::load_locked() {
    if (loaded_) return;
    // Set before the read, so the file is tried once per store, whatever the outcome. Later
    // changes by another process are not picked up.
    loaded_ = true;
    std::ifstream in{file_, std::ios::binary};
    if (!in) return;  // a new installation
    std::stringstream s;
    s << in.rdbuf();
    if (in.bad()) return;
    auto parsed = json::parse(s.str());
    if (!parsed) {
        keep_file_ = !keep_aside(file_, parsed.error().text());
        return;
    }
    auto* object = parsed->as_object();
    if (object == nullptr) {
        keep_file_ = !keep_aside(file_, "not a JSON object");
        return;
    }
    object_ = std::move(*object);
}

void SettingsStore::write_locked() {
    // Changes then live in object_ only: lookups see them until the process ends, and the
    // unreadable file stays as it is.
    if (keep_file_) return;
    std::error_code ec;
    std::filesystem::create_directories(file_.parent_path(), ec);
    // Sorting gives the file the same order whatever the order of changes. It has to be stable
    // because lookups take the first of repeated members, and that one must stay first.
    std::ranges::stable_sort(object_, [](const json::Member& a, const json::Member& b) { return a.key < b.key; });
    auto w = json::Writer::pretty(2);
    json::detail::write_dom(w, json::Value{object_});
    // Two launchers of one user may save at once; neither sees half a file.
    (void)vd_base::replace_file(file_, w.text(), vd_base::Durability::file);
}

bool SettingsStore::setting_bool(std::string_view name, bool fallback) {
    std::lock_guard lock{mutex_};
    load_locked();
    for (const auto& m : object_) {
        // The first member of that name decides even with the wrong type: {"files":"no"} gives the
        // fallback, and the search doesn't go on to a second "files".
        if (m.key == name) return m.value.as_bool() ? *m.value.as_bool() : fallback;
    }
    return fallback;
}

std::optional<std::string> SettingsStore::setting_str(std::string_view name) {
    std::lock_guard lock{mutex_};
    load_locked();
    for (const auto& m : object_) {
        if (m.key == name) return m.value.as_string() ? std::optional{*m.value.as_string()} : std::nullopt;
    }
    return std::nullopt;
}

// A value replaces or adds the member, nullopt removes it. Either way at most one member of that
// name is left. Saving k=3 into [k=1, b, k=2] sets the first k to 3, steps past it and erases the
// other, which leaves [k=3, b].
void SettingsStore::save_setting(std::string_view name, std::optional<json::Value> value) {
    std::lock_guard lock{mutex_};
    load_locked();
    auto first = std::ranges::find_if(object_, [&](const json::Member& m) { return m.key == name; });
    if (value) {
        if (first != object_.end()) {
            first->value = std::move(*value);
            ++first;
        } else {
            object_.push_back({std::string{name}, std::move(*value), {}});
            // push_back may have moved the elements, so the old iterator can't be used; the end
            // makes the erase below cover nothing.
            first = object_.end();
        }
        // A repeated member of a hand-edited file goes with the change.
        object_.erase(std::remove_if(first, object_.end(), [&](const json::Member& m) { return m.key == name; }),
                      object_.end());
    } else {
        std::erase_if(object_, [&](const json::Member& m) { return m.key == name; });
    }
    write_locked();
}

void SettingsStore::save_setting_str(std::string_view name, std::optional<std::string> value) {
    save_setting(name, value ? std::optional{json::Value{std::move(*value)}} : std::nullopt);
}

// Takes no lock itself, since each lookup locks for its own value. The device is stored as
// "micDeviceUID" but goes out as "micDevice". The fields for devices, default input,
// accessibility, microphone and updates are constants and don't depend on the store.
std::string SettingsStore::get_settings() {
    const auto mic_device = setting_str("micDeviceUID");
    const auto files_dir = setting_str("filesDir");
    json::Writer w;
    w.begin_object();
    w.key("micEnabled");
    w.boolean(setting_bool("micEnabled", true));
    w.key("micDevice");
    mic_device ? w.string(*mic_device) : w.null();
    w.key("devices");
    w.begin_array();
    w.end_array();
    w.key("defaultInput");
    w.null();
    w.key("systemKeys");
    w.boolean(setting_bool("systemKeys", true));
    w.key("clipboard");
    w.boolean(setting_bool("clipboard", true));
    w.key("hostSound");
    w.boolean(setting_bool("hostSound", true));
    w.key("files");
    w.boolean(setting_bool("files", true));
    w.key("filesDir");
    files_dir ? w.string(*files_dir) : w.null();
    w.key("accessibility");
    w.boolean(true);
    w.key("microphone");
    w.string("authorized");
    w.key("version");
    w.string(version);
    w.key("build");
    w.integer(build);
    w.key("updates");
    w.null();
    w.key("onboarded");
    w.boolean(setting_bool("onboarded", false));
    w.key("log");
    // A path that is not valid UTF-8 is shown with replacement characters.
    w.string(vd_base::utf8::lossy(vd_viewer::log_path().string()));
    w.end_object();
    return w.take();
}

std::expected<void, std::string> SettingsStore::set_setting(std::string_view key, const json::Value& value) {
    static constexpr std::array<std::string_view, 5> switches{"micEnabled", "systemKeys", "clipboard", "hostSound",
                                                              "files"};
    bool saved = false;
    // The type is part of the match: "micEnabled" with the string "false" falls through to the
    // error and nothing is saved. "onboarded" and "filesDir" are refused here as well, though
    // get_settings reports them.
    if (std::ranges::find(switches, key) != switches.end() && value.as_bool()) {
        save_setting(key, value);
        saved = true;
    } else if (key == "micDevice" && (value.as_string() || value.is_null())) {
        // Null removes the member instead of storing a null, so the next lookup finds no chosen
        // device.
        save_setting("micDeviceUID", value.is_null() ? std::nullopt : std::optional{value});
        saved = true;
    }
    if (!saved) return std::unexpected(fmt::format("unknown setting {} = {}", key, compact(value)));
    log::write_line(fmt::format("setting {} changed (applies to new sessions)", key));
    return {};
}

// Gives a copy of the choices for one new window. The fallbacks repeat those in get_settings; a
// default changed in one place must change in the other, or a session would start with something
// other than what is reported.
vd_viewer::win::SessionSettings SettingsStore::session_settings() {
    vd_viewer::win::SessionSettings s;
    s.system_keys = setting_bool("systemKeys", true);
    s.mic_enabled = setting_bool("micEnabled", true);
    s.mic_device_uid = setting_str("micDeviceUID");
    s.clipboard = setting_bool("clipboard", true);
    s.host_sound = setting_bool("hostSound", true);
    s.files = setting_bool("files", true);
    s.files_dir = setting_str("filesDir");
    return s;
}

}  // namespace VornDesktop
