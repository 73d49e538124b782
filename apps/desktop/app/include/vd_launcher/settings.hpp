#pragma once
// The user's choices in one small JSON file, read once and then kept in
// memory; every change is made in memory and the whole object written out
// again (members in name order, unknown members kept). Any thread may call:
// one mutex covers every read, change and file write.

#include <vd_base/json_value.hpp>
#include <vd_viewer/win/settings.hpp>

#include <expected>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

namespace VornDesktop {

// "<APPDATA, else $XDG_CONFIG_HOME, else ~/.config>/Vorn Desktop/settings.json";
// "settings-dev.json" when a folder of the executable's path is named
// "target". Touches nothing on disk.
std::filesystem::path settings_path(const std::filesystem::path& executable);

class SettingsStore {
public:
    explicit SettingsStore(std::filesystem::path file);

    bool setting_bool(std::string_view name, bool fallback);
    std::optional<std::string> setting_str(std::string_view name);
    // Sets the member, or removes it without a value, and writes the file; a
    // failed write keeps the change in memory only.
    void save_setting(std::string_view name, std::optional<vd_base::json::Value> value);
    void save_setting_str(std::string_view name, std::optional<std::string> value);

    // The page's settings object, as JSON text.
    std::string get_settings();
    // The page's change of one setting; the error text when it is refused.
    std::expected<void, std::string> set_setting(std::string_view key, const vd_base::json::Value& value);

    // What a new session window gets.
    vd_viewer::win::SessionSettings session_settings();

    const std::filesystem::path& file() const { return file_; }

private:
    void load_locked();
    void write_locked();

    std::filesystem::path file_;
    std::mutex mutex_;
    bool loaded_ = false;
    bool keep_file_ = false;  // an unreadable file that could not be moved aside
    vd_base::json::Object object_;
};

}  // namespace VornDesktop
