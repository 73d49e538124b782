/*
 * Reads whole files, makes private folder chains and takes exclusive file locks directly on POSIX
 * calls. A failing call has its errno turned into a "path: system text" message, which travels
 * back as the error value. Lock::take waits until the lock is its own, then hands the descriptor
 * to a Lock object that owns it from there on.
 */
#include "files.hpp"

#include <fmt/format.h>

#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace vd_cloud::store::files {

std::string system_text(const std::filesystem::path& path, int error) {
    return fmt::format("{}: {}", path.string(), std::strerror(error));
}

std::expected<std::optional<std::string>, std::string> read(const std::filesystem::path& path) {
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        if (errno == ENOENT) return std::optional<std::string>{};
        return std::unexpected(system_text(path, errno));
    }
    std::string out;
    char buf[4096];
    for (;;) {
        ssize_t n = ::read(fd, buf, sizeof buf);
        if (n < 0) {
            if (errno == EINTR) continue;
            // close may overwrite errno, so the error of the read is kept first.
            int e = errno;
            ::close(fd);
            return std::unexpected(system_text(path, e));
        }
        if (n == 0) break;
        out.append(buf, static_cast<std::size_t>(n));
    }
    ::close(fd);
    return std::optional<std::string>{std::move(out)};
}

std::expected<void, std::string> make_dirs(const std::filesystem::path& dir) {
    if (dir.empty()) return {};
    std::filesystem::path at;
    for (const auto& part : dir) {
        at /= part;
        // EEXIST counts as success: it covers parents that are already there and a folder another
        // process makes at the same moment. It would also let a plain file through as the last
        // part, which the stat below turns into ENOTDIR.
        if (::mkdir(at.c_str(), 0700) == 0 || errno == EEXIST) continue;
        return std::unexpected(system_text(at, errno));
    }
    struct stat st{};
    if (::stat(dir.c_str(), &st) != 0) return std::unexpected(system_text(dir, errno));
    if (!S_ISDIR(st.st_mode)) return std::unexpected(system_text(dir, ENOTDIR));
    return {};
}

std::expected<Lock, std::string> Lock::take(const std::filesystem::path& path) {
    int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) return std::unexpected(system_text(path, errno));
    // Blocks until the other holder lets go; a signal merely restarts the wait.
    while (::flock(fd, LOCK_EX) != 0) {
        if (errno == EINTR) continue;
        int e = errno;
        ::close(fd);
        return std::unexpected(system_text(path, e));
    }
    return Lock{fd};
}

Lock::~Lock() {
    if (fd_ >= 0) ::close(fd_);  // closing releases the flock
}

}  // namespace vd_cloud::store::files
