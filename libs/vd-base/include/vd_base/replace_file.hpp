#pragma once
// Saving a file so that neither a crash nor a failed write leaves it half
// written: the bytes go to a new file beside it, reach the disk (as far as the
// caller asks), and only then take the old file's place in one rename. A reader sees the old content or
// the new, never a mix, and a write that fails leaves the old file as it was.

#include <expected>
#include <filesystem>
#include <string_view>

namespace vd_base {

struct FileError {
    // What failed: the temporary file (creating or writing it), the target
    // (the rename) or the folder (making the rename durable).
    std::filesystem::path path;
    int error = 0;  // the errno
};

// How much of a save must reach the disk before it counts as done. Each sync
// costs milliseconds, which a save on the window or main thread, or of
// contents that need not outlive a crash, should not pay.
enum class Durability {
    none,             // a reader sees the old file or the new; a crash may leave either, or an empty one
    file,             // the new content is on disk before it takes the old one's place
    file_and_folder,  // ... and so is the rename
};

// Replaces `target`, or creates it, with `bytes`; the file gets mode 0600
// (what the program saves is the user's own). The folder must exist. Each
// call writes a temporary file of its own name, so two writers at once, of
// one process or two, never rename each other's half-written file. On failure
// no temporary file is left behind.
std::expected<void, FileError> replace_file(const std::filesystem::path& target, std::string_view bytes,
                                            Durability durability = Durability::file_and_folder);

}  // namespace vd_base
