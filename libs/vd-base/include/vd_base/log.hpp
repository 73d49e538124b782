#pragma once
// The logging facade every component writes through: a level, a target (the
// module path, such as "vd_session::net") and the message. Where the lines go
// is decided once by the program (the launcher installs its own writer); until
// then they go to standard error in the system's line form.

#include <fmt/format.h>

#include <functional>
#include <string>
#include <string_view>

namespace vd_base::log {

enum class Level { Error = 1, Warn, Info, Debug, Trace };

std::string_view level_name(Level level);

struct Record {
    Level level;
    std::string_view target;
    std::string_view message;
};

using Sink = std::function<void(const Record&)>;

// Replaces the sink; an empty function restores the standard-error sink.
void set_sink(Sink sink);
// Records above this level are dropped before formatting. Default: Info, or
// the level named by VD_LOG ("error", "warn", "info", "debug", "trace").
void set_max_level(Level level);
Level max_level();
bool enabled(Level level);
// A cap by target on top of the level, asked before a record is formatted;
// the program installs one with its sink. None: every target passes.
using Filter = bool (*)(Level level, std::string_view target);
void set_filter(Filter filter);
bool enabled(Level level, std::string_view target);

void write(Level level, std::string_view target, std::string_view message);

// "[HH:MM:SS.mmm] message\n" from the local time: the one line form of the system.
std::string line(std::string_view message);

template <typename... Args>
void error(std::string_view target, fmt::format_string<Args...> f, Args&&... args) {
    if (enabled(Level::Error, target)) write(Level::Error, target, fmt::format(f, std::forward<Args>(args)...));
}
template <typename... Args>
void warn(std::string_view target, fmt::format_string<Args...> f, Args&&... args) {
    if (enabled(Level::Warn, target)) write(Level::Warn, target, fmt::format(f, std::forward<Args>(args)...));
}
template <typename... Args>
void info(std::string_view target, fmt::format_string<Args...> f, Args&&... args) {
    if (enabled(Level::Info, target)) write(Level::Info, target, fmt::format(f, std::forward<Args>(args)...));
}
template <typename... Args>
void debug(std::string_view target, fmt::format_string<Args...> f, Args&&... args) {
    if (enabled(Level::Debug, target)) write(Level::Debug, target, fmt::format(f, std::forward<Args>(args)...));
}
template <typename... Args>
void trace(std::string_view target, fmt::format_string<Args...> f, Args&&... args) {
    if (enabled(Level::Trace, target)) write(Level::Trace, target, fmt::format(f, std::forward<Args>(args)...));
}

}  // namespace vd_base::log
