/*
 * Replaces a file's content in one step: the bytes go to a temporary file beside the target, which
 * is then renamed over it. An error up to and including the rename removes the temporary file and
 * leaves the target as it was. A later error comes from syncing the folder, when the target
 * already holds the new bytes.
 */
#include "vd_base/replace_file.hpp"

#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <cerrno>
#include <string>

namespace vd_base {

std::expected<void, FileError> replace_file(const std::filesystem::path& target, std::string_view bytes,
                                            Durability durability) {
    const std::filesystem::path folder = target.has_parent_path() ? target.parent_path() : ".";
    constexpr std::string_view suffix = ".tmp";
    // For a/b.json this gives a/b.json.XXXXXX.tmp; mkostemps fills in the X's and is told to skip
    // the 4 suffix characters. Staying in the target's folder avoids a rename across file systems,
    // which would fail.
    std::string temp = (folder / (target.filename().string() + ".XXXXXX")).string();
    temp += suffix;
    const int fd = ::mkostemps(temp.data(), static_cast<int>(suffix.size()), O_CLOEXEC);
    if (fd < 0) return std::unexpected(FileError{temp, errno});

    // The error comes in by value, so unlink cannot overwrite the errno being reported.
    auto fail = [&](std::filesystem::path what, int error) -> std::expected<void, FileError> {
        ::unlink(temp.c_str());
        return std::unexpected(FileError{std::move(what), error});
    };
    auto fail_open = [&](int error) {
        ::close(fd);
        return fail(temp, error);
    };
    while (!bytes.empty()) {
        const ssize_t n = ::write(fd, bytes.data(), bytes.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            return fail_open(errno);
        }
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    // On disk before the rename, so that a crash leaves the old file or the new one whole.
    if (durability != Durability::none && ::fsync(fd) != 0) return fail_open(errno);
    // Linux releases the descriptor even when close fails, so this calls fail and not fail_open,
    // which would close it twice.
    if (::close(fd) != 0) return fail(temp, errno);
    if (::rename(temp.c_str(), target.c_str()) != 0) return fail(target, errno);
    if (durability != Durability::file_and_folder) return {};

    // The rename itself is durable only once the folder is on disk.
    const int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir < 0) return std::unexpected(FileError{folder, errno});
    const int synced = ::fsync(dir);
    // Saved first, because close may change errno.
    const int sync_error = errno;
    ::close(dir);
    if (synced != 0) return std::unexpected(FileError{folder, sync_error});
    return {};
}

}  // namespace vd_base
