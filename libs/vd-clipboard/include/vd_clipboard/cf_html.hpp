#pragma once
// HTML in the clipboard's "HTML Format": a header of byte offsets, then the
// HTML with comment markers around the copied fragment. The protocol carries
// plain HTML; these two turn one into the other. Pure text functions.

#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace vd_clipboard::cf_html {

// Header then wrapped HTML; the offsets count UTF-8 bytes from the header's first byte.
std::string wrap(std::string_view html);
// The HTML, or nothing when the data has no usable header.
std::optional<std::string> unwrap(std::string_view data);

}  // namespace vd_clipboard::cf_html
