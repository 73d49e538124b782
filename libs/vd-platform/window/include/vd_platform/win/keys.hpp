#pragma once
// Keys as the procedures know them: PC scan codes (0x100 marks an extended
// key) and virtual-key codes, from X key codes. An X key code minus 8 is the
// Linux input code, which for most of the main block is the scan code itself.
//
// The keyboard grab stands in for a low-level keyboard hook: while it is
// held, every key of the X server comes to the window's thread and goes to
// the filter first; a key the filter takes never becomes a key message, the
// others are dispatched as usual. A grab takes every key from every program,
// so hold it only while it is needed, and never block the thread meanwhile.

#include "vd_platform/win/types.hpp"

#include <cstdint>
#include <expected>
#include <functional>
#include <string>

namespace vd_platform::win {

// The scan code of a Linux input code (an X key code minus 8); 0 when none.
std::uint16_t scan_from_input_code(unsigned code);
// The virtual key of a scan code. Key messages carry VK_SHIFT, VK_CONTROL and
// VK_MENU for either side (`sided` false); the grab's filter gets the sided
// codes (VK_LSHIFT...). Letter and digit keys are named by the US layout.
std::uint32_t vk_from_scan(std::uint16_t scan, bool sided);

struct RawKey {
    std::uint32_t vk = 0;     // sided
    std::uint16_t scan = 0;   // with 0x100 for an extended key
    bool down = false;
    bool repeat = false;      // a key-down of a key that was already down
    std::uint32_t time = 0;   // X server time in milliseconds
};
// True: the key is taken (no key message is made for it).
using KeyFilter = std::function<bool(const RawKey&)>;

class KeyboardGrab {
public:
    // Grabs the keyboard for this top-level window of the calling thread. At
    // most one per thread. Fails when another program holds the keyboard or
    // the window is not shown.
    static std::expected<KeyboardGrab, std::string> start(Hwnd top, KeyFilter filter);

    KeyboardGrab() = default;
    KeyboardGrab(KeyboardGrab&& other) noexcept;
    KeyboardGrab& operator=(KeyboardGrab&& other) noexcept;
    KeyboardGrab(const KeyboardGrab&) = delete;
    KeyboardGrab& operator=(const KeyboardGrab&) = delete;
    ~KeyboardGrab();  // releases the keyboard and drops the filter

    bool active() const { return static_cast<bool>(top_); }

private:
    explicit KeyboardGrab(Hwnd top) : top_(top) {}
    Hwnd top_;
};

}  // namespace vd_platform::win
