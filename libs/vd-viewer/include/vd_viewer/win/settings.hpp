#pragma once
// What the launcher hands each new session window from its current settings.
// A change of the settings applies to windows opened after it.

#include <optional>
#include <string>

namespace vd_viewer::win {

struct SessionSettings {
    std::optional<std::string> mic_device_uid;  // none: the default input
    std::optional<std::string> files_dir;
    bool system_keys = false;
    bool mic_enabled = false;
    bool clipboard = true;
    bool host_sound = true;
    bool files = true;
};

}  // namespace vd_viewer::win
