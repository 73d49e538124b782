#include "vd_launcher/log.hpp"

#include <vd_viewer/log.hpp>

#include <array>

namespace VornDesktop {
namespace {

// The WebRTC stack, and the shell: our layer over GTK and WebKit, and the
// log domains of GTK, GDK, GLib and WebKit whose messages it routes here.
constexpr std::array<std::string_view, 6> stack_targets{"vd_rtc", "vd_launcher::shell", "Gtk", "Gdk", "GLib", "WebKit"};

bool is_stack(std::string_view target) {
    for (auto prefix : stack_targets) {
        if (target.starts_with(prefix)) return true;
    }
    return false;
}

}  // namespace

void log::write_line(std::string_view message) {
    vd_base::log::write(vd_base::log::Level::Info, "VornDesktop", message);
}

bool AppLogger::enabled(vd_base::log::Level level, std::string_view target) {
    using vd_base::log::Level;
    if (is_stack(target)) return level <= Level::Warn;
    return vd_base::log::enabled(level);
}

void AppLogger::log(const vd_base::log::Record& record) {
    if (!enabled(record.level, record.target)) return;
    vd_viewer::write_log_record(record);
}

void init_logging() {
    vd_base::log::set_filter(&AppLogger::enabled);
    vd_base::log::set_sink(&AppLogger::log);
}

}  // namespace VornDesktop
