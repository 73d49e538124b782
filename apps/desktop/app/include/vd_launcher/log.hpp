#pragma once
// The launcher's log: its own lines and every component's records reach the
// one log file (vd_viewer::write_log_record) through the logging facade, held
// by one cap: the WebRTC stack and the shell with its windowing and web-view
// layers only at Error and Warn, everything else up to the facade's level
// (Info unless VD_LOG asks for more), Debug and Trace of the stacks never.

#include <vd_base/log.hpp>

#include <string_view>

namespace VornDesktop {

namespace log {
// One line of the launcher's own, as an Info record of target "VornDesktop".
void write_line(std::string_view message);
}  // namespace log

struct AppLogger {
    // Whether the cap lets a record of this level and target through.
    static bool enabled(vd_base::log::Level level, std::string_view target);
    // Writes a record that passes.
    static void log(const vd_base::log::Record& record);
};

// Installs AppLogger as the facade's sink.
void init_logging();

}  // namespace VornDesktop
