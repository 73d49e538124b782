#pragma once
// Small text helpers of the library.

#include <string>
#include <string_view>

namespace vd_session::text {

// The bytes read as UTF-8, each invalid sequence replaced by U+FFFD.
std::string lossy_utf8(std::string_view bytes);
// Without white space (space, tab, CR, LF, FF, VT) at either end.
std::string_view trim(std::string_view s);

}  // namespace vd_session::text
