#pragma once
// The viewer's writer of the one log file that every part of the program
// appends to. The file is opened and closed for every line so that the
// launcher's own writer, other session windows and an editor showing the log
// can all hold it at the same time.

#include <filesystem>
#include <string>
#include <string_view>

namespace vd_viewer {

// The current local time as "HH:MM:SS.mmm".
std::string log_timestamp();

// "<base>/Vorn Desktop/Logs/VornDesktop.log", where base is LOCALAPPDATA when
// it is set, else $XDG_STATE_HOME, else ~/.local/state (the temporary folder
// when not even HOME is known). Computed at every call; creates nothing.
std::filesystem::path log_path();

// Appends "[time] message\n" to standard error and to the log file. Never
// fails towards the caller: a file that cannot be written loses its copy.
void log_line(std::string_view message);

}  // namespace vd_viewer
