#pragma once
// A private pasteboard: with VD_PASTEBOARD set, copies go to two files in a
// folder of the temporary folder instead of the desktop's clipboard, and any
// process using the same name shares them. "clip" holds the copy as item
// records, "count" the change number; each is replaced by renaming a fully
// written file, "count" after "clip", so a reader that sees the new number
// reads the new copy. Both files are the owner's only (mode 0600). Nothing
// is kept in memory but the name and folder.

#include "vd_clipboard/item.hpp"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace vd_clipboard::pasteboard {

struct Pasteboard {
    std::string name;
    std::filesystem::path folder;
};

// The pasteboard named by VD_PASTEBOARD (trimmed; valid UTF-8, not empty), if any.
std::optional<Pasteboard> open();
// The same for a given name, under the given temporary folder.
std::optional<Pasteboard> named(std::string_view name, const std::filesystem::path& temp);
std::string describe(const Pasteboard& board);

std::int64_t count(const Pasteboard& board);
Items read(const Pasteboard& board);
// Replaces the copy; gives the change number read afresh afterwards.
std::int64_t write(const Pasteboard& board, const Items& items);

}  // namespace vd_clipboard::pasteboard
