#include "vd_viewer/log.hpp"

#include "vd_base/local_time.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <system_error>

namespace vd_viewer {
namespace {

std::mutex& writer_lock() {
    static std::mutex m;
    return m;
}

const char* non_empty_env(const char* name) {
    const char* v = std::getenv(name);
    return (v != nullptr && *v != '\0') ? v : nullptr;
}

std::filesystem::path temp_folder() {
    if (const char* t = non_empty_env("TMPDIR")) return t;
    return "/tmp";
}

void write_all(int fd, std::string_view text) {
    while (!text.empty()) {
        ssize_t n = ::write(fd, text.data(), text.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            return;
        }
        text.remove_prefix(static_cast<std::size_t>(n));
    }
}

}  // namespace

std::string log_timestamp() { return vd_base::format_time_of_day(vd_base::local_time_of_day()); }

std::filesystem::path log_path() {
    std::filesystem::path base;
    if (const char* local = non_empty_env("LOCALAPPDATA")) {
        base = local;
    } else if (const char* state = non_empty_env("XDG_STATE_HOME")) {
        base = state;
    } else if (const char* home = non_empty_env("HOME")) {
        base = std::filesystem::path{home} / ".local" / "state";
    } else {
        base = temp_folder();
    }
    return base / "Vorn Desktop" / "Logs" / "VornDesktop.log";
}

void log_line(std::string_view message) {
    std::string line;
    line.reserve(message.size() + 16);
    line += '[';
    line += log_timestamp();
    line += "] ";
    line += message;
    line += '\n';

    std::lock_guard lock{writer_lock()};
    write_all(STDERR_FILENO, line);

    auto path = log_path();
    std::error_code ignored;
    std::filesystem::create_directories(path.parent_path(), ignored);
    // O_APPEND makes each whole-line write land at the end even while the
    // launcher's writer appends to the same file.
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    if (fd < 0) return;
    write_all(fd, line);
    ::close(fd);
}

}  // namespace vd_viewer
