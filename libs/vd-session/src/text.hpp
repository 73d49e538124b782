#pragma once
// Small text helpers of the library.

#include <chrono>
#include <string>
#include <string_view>

namespace vd_session::text {

// The bytes read as UTF-8, each invalid sequence replaced by U+FFFD.
std::string lossy_utf8(std::string_view bytes);
// Without white space (space, tab, CR, LF, FF, VT) at either end.
std::string_view trim(std::string_view s);
// "1.25s", "12.5ms", "850µs", "40ns": the largest unit under which the value
// is at least 1, with every significant decimal (nine at the most).
std::string duration(std::chrono::nanoseconds d);

}  // namespace vd_session::text
