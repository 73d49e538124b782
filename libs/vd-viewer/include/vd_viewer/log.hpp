#pragma once
// The one log file that every part of the program appends to, and its line
// writer. Every line reaches it through the logging facade (vd_base::log):
// the program installs a sink at start that hands each record to
// `write_log_record`, so the session windows' lines, the components' records
// and the launcher's own lines land in one file under one lock.

#include <vd_base/log.hpp>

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

// A record of the viewer's own: an Info record of target "vd_viewer".
void log_line(std::string_view message);

// Writes one record as a log line to standard error and to the log file: the
// message alone for Info and below, "ERROR: " or "WARN: " before it for the
// two severe levels. The file is opened once and kept; it is opened again
// when it was removed or when the log path changed. Never fails towards the
// caller: a file that cannot be written loses its copy, and the next line
// tries again.
void write_log_record(const vd_base::log::Record& record);

// Makes sure the lines written so far are in the file (for a program about
// to end without running destructors).
void flush_log();

}  // namespace vd_viewer
