#pragma once
// The name a key message of a window travels under. Two keys are told by
// their virtual-key code rather than their scan code: NumLock arrives as an
// extended key (0x145) while the table knows it as 0x45, and Pause arrives
// with NumLock's scan code 0x45 and is never sent.

#include <cstdint>
#include <optional>
#include <string_view>

namespace vd_input_win {

std::optional<std::string_view> key_name(std::uint16_t scan, std::uint32_t vk);

}  // namespace vd_input_win
