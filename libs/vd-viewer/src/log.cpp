/*
 * Writes each log record to standard error and to a log file that is opened on first use. The path
 * is worked out again for each line, so the file is reopened when the environment points elsewhere
 * or the file was deleted. One mutex covers writing, reopening and flushing; failures to open or
 * write are ignored, so the caller is not told of them.
 */
#include "vd_viewer/log.hpp"

#include "vd_base/local_time.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <mutex>
#include <system_error>

namespace vd_viewer {
namespace {

// An empty variable counts as unset; otherwise it would yield a path relative to the working
// directory.
const char* non_empty_env(const char* name) {
    const char* v = std::getenv(name);
    return (v != nullptr && *v != '\0') ? v : nullptr;
}

std::filesystem::path temp_folder() {
    if (const char* t = non_empty_env("TMPDIR")) return t;
    return "/tmp";
}

// A write may take only part of the text, so the loop goes on with the rest. An interrupted call
// is retried; another error drops what remains.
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

// The open log file, kept for the life of the process. Lines are written
// whole with O_APPEND, so an editor or another program appending meanwhile
// never splits one.
class LogFile {
public:
    // Standard error comes first, so the line appears there even when the file cannot be opened. A
    // failed open leaves fd_ at -1, and the next line tries again.
    void append(std::string_view line) {
        std::lock_guard lock{mutex_};
        write_all(STDERR_FILENO, line);
        auto path = log_path();
        if (fd_ >= 0 && (path != path_ || removed())) close();
        if (fd_ < 0) open(path);
        if (fd_ >= 0) write_all(fd_, line);
    }

    void flush() {
        std::lock_guard lock{mutex_};
        if (fd_ >= 0) ::fdatasync(fd_);
    }

private:
    // A deleted file stays writable through its open descriptor, and lines would vanish with it; a
    // link count of zero reveals that. A renamed file keeps its link and goes on receiving lines.
    bool removed() const {
        struct stat st{};
        return ::fstat(fd_, &st) != 0 || st.st_nlink == 0;
    }
    void close() {
        ::close(fd_);
        fd_ = -1;
    }
    void open(const std::filesystem::path& path) {
        std::error_code ignored;
        std::filesystem::create_directories(path.parent_path(), ignored);
        // O_CLOEXEC keeps the descriptor out of programs this process starts. path_ changes only
        // on success, so it names the file that fd_ refers to.
        fd_ = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
        if (fd_ >= 0) path_ = path;
    }

    std::mutex mutex_;
    int fd_ = -1;
    std::filesystem::path path_;
};

// Never destroyed: threads that outlive main may still write a line.
LogFile& log_file() {
    static auto* file = new LogFile;
    return *file;
}

}  // namespace

std::string log_timestamp() { return vd_base::format_time_of_day(vd_base::local_time_of_day()); }

// The first non-empty variable wins. With only HOME=/home/u set, the base is /home/u/.local/state.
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

void log_line(std::string_view message) { vd_base::log::write(vd_base::log::Level::Info, "vd_viewer", message); }

// Only errors and warnings carry their level's name; other levels are written without one.
void write_log_record(const vd_base::log::Record& record) {
    using vd_base::log::Level;
    std::string message;
    if (record.level == Level::Error || record.level == Level::Warn) {
        message.reserve(record.message.size() + 8);
        message += vd_base::log::level_name(record.level);
        message += ": ";
        message += record.message;
        log_file().append(vd_base::log::line(message));
    } else {
        log_file().append(vd_base::log::line(record.message));
    }
}

void flush_log() { log_file().flush(); }

}  // namespace vd_viewer
