#include "vd_input_win/key_name.hpp"

#include <vd_input/keys.hpp>
#include <vd_platform/win/types.hpp>

namespace vd_input_win {

std::optional<std::string_view> key_name(std::uint16_t scan, std::uint32_t vk) {
    if (vk == vd_platform::win::VK_PAUSE) return std::nullopt;
    if (vk == vd_platform::win::VK_NUMLOCK) return "NumLock";
    return vd_input::keys::code_name(scan);
}

}  // namespace vd_input_win
