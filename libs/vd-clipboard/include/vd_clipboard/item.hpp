#pragma once
// One copy on the clipboard is an ordered list of items, one per
// representation (plain text, rich text, HTML, an image), in the order the
// reader produced them; the order is kept end to end.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace vd_clipboard {

using Bytes = std::vector<std::uint8_t>;

struct Item {
    std::string mime;
    Bytes data;

    bool operator==(const Item&) const = default;
};

using Items = std::vector<Item>;

// The largest copy carried either way, counted over its items' data. Both
// sides hold a whole copy in memory, so this bounds what a peer can make us
// allocate.
inline constexpr std::uint64_t SIZE_LIMIT = 33554432;

// The subsequence of `items` that fits `budget`: empty items go, and an item
// that would overflow the running total is dropped while later, smaller
// ones are still considered.
Items filter_budget(Items items, std::uint64_t budget);

inline Bytes to_bytes(std::string_view text) { return Bytes(text.begin(), text.end()); }
inline std::string to_text(const Bytes& bytes) { return std::string(bytes.begin(), bytes.end()); }

}  // namespace vd_clipboard
