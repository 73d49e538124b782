/*
 * Keeps a copy and its change number in two files that processes share by name. named turns the
 * name into a folder, and the other functions work from that folder alone, rereading the files on
 * each call. write stores the records before the number, and read parses those records back,
 * keeping whatever complete ones it finds.
 */
#include "vd_clipboard/pasteboard.hpp"

#include <vd_base/log.hpp>
#include <vd_base/replace_file.hpp>
#include <vd_base/utf8.hpp>

#include <fmt/format.h>

#include <charconv>
#include <cstdlib>
#include <fstream>
#include <system_error>

namespace vd_clipboard::pasteboard {

namespace fs = std::filesystem;

namespace {

constexpr char TARGET[] = "vd_clipboard::private";

std::string_view trim(std::string_view s) {
    constexpr std::string_view space = " \t\n\r\f\v";
    auto b = s.find_first_not_of(space);
    if (b == std::string_view::npos) return {};
    auto e = s.find_last_not_of(space);
    return s.substr(b, e - b + 1);
}

fs::path temp_folder() {
    if (const char* t = std::getenv("TMPDIR"); t && *t) return t;
    return "/tmp";
}

// A file that can't be opened gives nothing, while an empty one gives an empty string.
std::optional<std::string> read_file(const fs::path& path) {
    std::ifstream in{path, std::ios::binary};
    if (!in) return std::nullopt;
    std::string out{std::istreambuf_iterator<char>{in}, {}};
    if (in.bad()) return std::nullopt;
    return out;
}

// The caller must have checked that width bytes remain at this position.
std::uint64_t le(std::string_view s, std::size_t at, int width) {
    std::uint64_t v = 0;
    for (int i = 0; i < width; ++i) v |= std::uint64_t{static_cast<std::uint8_t>(s[at + i])} << (8 * i);
    return v;
}

void put_le(std::string& out, std::uint64_t v, int width) {
    for (int i = 0; i < width; ++i) out.push_back(static_cast<char>(v >> (8 * i)));
}

// vd_base::replace_file gives each write a temporary name of its own, so two
// sync threads (or processes) writing at once never rename each other's
// half-written file, and leaves the file readable by its owner only: the
// folder is in the shared temporary folder and the copies are the user's.
std::error_code replace(const fs::path& target, std::string_view bytes) {
    // A copy on the pasteboard need not outlive a crash: nothing waits for the disk.
    auto replaced = vd_base::replace_file(target, bytes, vd_base::Durability::none);
    if (replaced) return {};
    return {replaced.error().error, std::generic_category()};
}

}  // namespace

// Characters other than ASCII letters, digits and the hyphen become underscores, separators and
// dots included, so the result stays a single folder name under temp. The name "my é" gives
// vd-pasteboard-my__, and different names can therefore lead to the same folder.
std::optional<Pasteboard> named(std::string_view name, const fs::path& temp) {
    if (!vd_base::utf8::valid(name)) return std::nullopt;
    auto trimmed = trim(name);
    if (trimmed.empty()) return std::nullopt;
    std::string folder = "vd-pasteboard-";
    for (std::size_t i = 0; i < trimmed.size();) {
        const auto c = static_cast<unsigned char>(trimmed[i]);
        if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-') {
            folder.push_back(static_cast<char>(c));
            ++i;
            continue;
        }
        // One "_" per character, however many bytes it takes in UTF-8.
        folder.push_back('_');
        ++i;
        while (i < trimmed.size() && (static_cast<unsigned char>(trimmed[i]) & 0xC0) == 0x80) ++i;
    }
    return Pasteboard{std::string{trimmed}, temp / folder};
}

std::optional<Pasteboard> open() {
    const char* value = std::getenv("VD_PASTEBOARD");
    if (!value) return std::nullopt;
    return named(value, temp_folder());
}

std::string describe(const Pasteboard& board) {
    return fmt::format("private pasteboard \"{}\" (files in {}) (VD_PASTEBOARD)", board.name, board.folder.string());
}

// A missing file and text that is not wholly a number both count as 0, the state before the first
// write.
std::int64_t count(const Pasteboard& board) {
    auto text = read_file(board.folder / "count");
    if (!text) return 0;
    auto t = trim(*text);
    // from_chars does not accept a leading plus sign, so it is taken off first.
    if (!t.empty() && t.front() == '+') t.remove_prefix(1);
    std::int64_t v = 0;
    auto [end, ec] = std::from_chars(t.data(), t.data() + t.size(), v);
    if (t.empty() || ec != std::errc{} || end != t.data() + t.size()) return 0;
    return v;
}

// A record is a 4-byte type length, the type, an 8-byte data length and the data, with
// little-endian lengths; text/plain holding hi takes 4 + 10 + 8 + 2 = 24 bytes. A record cut short
// ends the loop, and the ones before it are kept.
Items read(const Pasteboard& board) {
    auto bytes = read_file(board.folder / "clip");
    if (!bytes) return {};
    const std::string_view s = *bytes;
    Items items;
    std::size_t at = 0;
    while (s.size() - at >= 4) {
        const std::uint64_t type_len = le(s, at, 4);
        at += 4;
        // The length is compared with what remains rather than added to the position, so a huge
        // value cannot overflow; at never passes the end.
        if (s.size() - at < type_len) break;
        std::string type = vd_base::utf8::lossy(s.substr(at, type_len));
        at += type_len;
        if (s.size() - at < 8) break;
        const std::uint64_t data_len = le(s, at, 8);
        at += 8;
        if (s.size() - at < data_len) break;
        const auto* p = reinterpret_cast<const std::uint8_t*>(s.data() + at);
        items.push_back({std::move(type), Bytes(p, p + data_len)});
        at += data_len;
    }
    return filter_budget(std::move(items), SIZE_LIMIT);
}

std::int64_t write(const Pasteboard& board, const Items& items) {
    const std::int64_t before = count(board);
    std::string clip;
    for (const auto& item : items) {
        put_le(clip, item.mime.size(), 4);
        clip += item.mime;
        put_le(clip, item.data.size(), 8);
        clip.append(item.data.begin(), item.data.end());
    }
    std::error_code ec;
    fs::create_directories(board.folder, ec);
    if (!ec) ec = replace(board.folder / "clip", clip);
    // Runs only if the records were stored, so a failed write leaves the old number standing.
    // Adding as unsigned avoids signed overflow at the largest value.
    if (!ec) ec = replace(board.folder / "count", std::to_string(static_cast<std::int64_t>(static_cast<std::uint64_t>(before) + 1)));
    if (ec) {
        vd_base::log::warn(TARGET, "clipboard: can't write the private pasteboard {}: {}", board.name, ec.message());
    }
    // After a failure this gives the number still on disk, so the caller can't tell from it alone
    // that the write failed.
    return count(board);
}

}  // namespace vd_clipboard::pasteboard
