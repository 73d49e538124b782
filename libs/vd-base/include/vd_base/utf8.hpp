#pragma once
// UTF-8 checks for what arrives from peers: WebSocket text must be valid,
// and bytes that should be text but may not be (a binary message, an HTTP
// body, a STUN reason phrase) are read with each invalid sequence replaced
// by U+FFFD.

#include <string>
#include <string_view>

namespace vd_base::utf8 {

bool valid(std::string_view bytes);
// Each maximal invalid subpart becomes one U+FFFD (the replacement rule of
// the Unicode standard, chapter 3).
std::string lossy(std::string_view bytes);
// Without Unicode white space (White_Space property) at either end.
std::string_view trim(std::string_view s);

}  // namespace vd_base::utf8
