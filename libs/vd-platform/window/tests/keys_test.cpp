/*
 * Checks the conversions that window messages rest on: X key codes to scan codes to virtual keys,
 * values packed into message parameters, and the DPI found in resource text. The key table follows
 * the real path of a key, since the scan code computed from the X code is what goes into the
 * virtual key lookup. The functions are called directly, with no window involved.
 */
#include "vd_platform/win/keys.hpp"
#include "vd_platform/win/window.hpp"

#include <gtest/gtest.h>

namespace {

using namespace vd_platform::win;

struct KeyCase {
    const char* key;
    unsigned x_keycode;  // as the evdev keymap of an X server numbers them
    // An extended key has 0x100 added: Return is 0x1C and KP_Enter 0x11C.
    std::uint16_t scan;
    std::uint32_t vk;
    // Differs from vk for the modifiers that exist twice: 0x36 is VK_SHIFT, or VK_RSHIFT when
    // sides are asked for.
    std::uint32_t sided_vk;
};

TEST(Keys, x_key_codes_become_pc_scan_codes_and_virtual_keys) {
    const KeyCase cases[] = {
        {"Escape", 9, 0x01, VK_ESCAPE, VK_ESCAPE},
        {"1", 10, 0x02, '1', '1'},
        {"a", 38, 0x1E, 'A', 'A'},
        {"r", 27, 0x13, 'R', 'R'},
        {"Return", 36, 0x1C, VK_RETURN, VK_RETURN},
        {"Control_L", 37, 0x1D, VK_CONTROL, VK_LCONTROL},
        {"Shift_R", 62, 0x36, VK_SHIFT, VK_RSHIFT},
        {"Alt_L", 64, 0x38, VK_MENU, VK_LMENU},
        {"F10", 76, 0x44, VK_F10, VK_F10},
        {"Num_Lock, extended as Windows reports it", 77, 0x145, VK_NUMLOCK, VK_NUMLOCK},
        {"KP_7", 79, 0x47, VK_NUMPAD0 + 7, VK_NUMPAD0 + 7},
        {"less (the ISO key)", 94, 0x56, 0xE2, 0xE2},
        {"F11", 95, 0x57, VK_F1 + 10, VK_F1 + 10},
        {"F12", 96, 0x58, VK_F1 + 11, VK_F1 + 11},
        {"KP_Enter", 104, 0x11C, VK_RETURN, VK_RETURN},
        {"Control_R", 105, 0x11D, VK_CONTROL, VK_RCONTROL},
        {"KP_Divide", 106, 0x135, VK_DIVIDE, VK_DIVIDE},
        {"Print", 107, 0x137, VK_SNAPSHOT, VK_SNAPSHOT},
        {"Alt_R (AltGr)", 108, 0x138, VK_MENU, VK_RMENU},
        {"Home", 110, 0x147, VK_HOME, VK_HOME},
        {"Up", 111, 0x148, VK_UP, VK_UP},
        {"Delete", 119, 0x153, VK_DELETE, VK_DELETE},
        {"XF86AudioMute", 121, 0x120, VK_VOLUME_MUTE, VK_VOLUME_MUTE},
        {"Pause, with NumLock's scan code as Windows gives it", 127, 0x45, VK_PAUSE, VK_PAUSE},
        {"Super_L", 133, 0x15B, VK_LWIN, VK_LWIN},
        {"Super_R", 134, 0x15C, VK_RWIN, VK_RWIN},
        {"Menu", 135, 0x15D, VK_APPS, VK_APPS},
        {"F13", 191, 0x64, VK_F1 + 12, VK_F1 + 12},
        {"F20", 198, 0x6B, VK_F1 + 19, VK_F1 + 19},
        {"no PC key", 255, 0, 0, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.key);
        // X numbers the evdev codes from 8 up, so "a" is 38 - 8 = 30, which is 0x1E. A code
        // without a PC key gives scan 0, and 0 gives virtual key 0.
        std::uint16_t scan = scan_from_input_code(c.x_keycode - 8);
        EXPECT_EQ(scan, c.scan);
        EXPECT_EQ(vk_from_scan(scan, false), c.vk);
        EXPECT_EQ(vk_from_scan(scan, true), c.sided_vk);
    }
}

TEST(Keys, message_payloads_unpack_signed_coordinates_and_scan_codes) {
    LParam at = make_lparam(-5, 300);
    EXPECT_EQ(x_from_lparam(at), -5);
    EXPECT_EQ(y_from_lparam(at), 300);
    // The delta sits in the high word as 0xFF88 and must be sign-extended to come back as -120.
    EXPECT_EQ(wheel_delta(make_wparam(0, static_cast<std::uint16_t>(-120))), -120);
    // The low scan byte lies at bit 16 and the extended bit turns into 0x100, so 0x4B comes back
    // as 0x14B; the repeat count and the up bit must not leak in.
    LParam key = 1 | (LParam{0x4B} << 16) | KEY_EXTENDED_BIT | KEY_UP_BIT;
    EXPECT_EQ(scan_from_lparam(key), 0x14B);
}

TEST(Dpi, xft_dpi_is_read_from_the_resource_text) {
    struct Case {
        const char* text;
        int dpi;
    } cases[] = {
        {"", 96},
        {"Xft.dpi:\t144\n", 144},
        {"Xft.antialias:\t1\nXft.dpi:\t120.4\nXft.hinting:\t1\n", 120},
        {"Xft.dpi:\t192", 192},
        {"Xft.dpix:\t144\n", 96},
        {"Xft.dpi:\tlots\n", 96},
        {"Xft.dpi:\t0\n", 96},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.text);
        // A missing, zero or unreadable value falls back to 96, and a fraction is dropped: 120.4
        // gives 120.
        EXPECT_EQ(dpi_from_resources(c.text), c.dpi);
    }
}

}  // namespace
