#include "state.hpp"

#include <utility>

namespace vd_platform::win {

namespace {

// Linux input codes above the main block whose PC scan code differs, with
// 0x100 for the keys a PC keyboard sends behind the E0 prefix.
constexpr std::pair<unsigned, std::uint16_t> moved_keys[] = {
    {69, 0x145},   // NumLock: Windows reports it as an extended key
    {85, 0x76},    // Zenkaku/Hankaku
    {86, 0x56},    // the key between left Shift and Z
    {87, 0x57},    // F11
    {88, 0x58},    // F12
    {89, 0x73},    // Ro
    {92, 0x79},    // Henkan
    {93, 0x70},    // Katakana/Hiragana
    {94, 0x7B},    // Muhenkan
    {96, 0x11C},   // keypad Enter
    {97, 0x11D},   // right Ctrl
    {98, 0x135},   // keypad /
    {99, 0x137},   // Print Screen
    {100, 0x138},  // right Alt (AltGr)
    {102, 0x147},  // Home
    {103, 0x148},  // Up
    {104, 0x149},  // Page Up
    {105, 0x14B},  // Left
    {106, 0x14D},  // Right
    {107, 0x14F},  // End
    {108, 0x150},  // Down
    {109, 0x151},  // Page Down
    {110, 0x152},  // Insert
    {111, 0x153},  // Delete
    {113, 0x120},  // Mute
    {114, 0x12E},  // Volume Down
    {115, 0x130},  // Volume Up
    {117, 0x59},   // keypad =
    {119, 0x45},   // Pause: Windows gives it the scan code of NumLock, without the extended flag
    {121, 0x7E},   // keypad ,
    {122, 0x72},   // Hangeul (Lang1)
    {123, 0x71},   // Hanja (Lang2)
    {124, 0x7D},   // Yen
    {125, 0x15B},  // left Meta
    {126, 0x15C},  // right Meta
    {127, 0x15D},  // Menu (context menu)
    {183, 0x64},   // F13
    {184, 0x65},   // F14
    {185, 0x66},   // F15
    {186, 0x67},   // F16
    {187, 0x68},   // F17
    {188, 0x69},  // F18
    {189, 0x6A},  // F19
    {190, 0x6B},  // F20
    {191, 0x6C},  // F21
    {192, 0x6D},  // F22
    {193, 0x6E},  // F23
    {194, 0x76},  // F24
};

}  // namespace

std::uint16_t scan_from_input_code(unsigned code) {
    for (auto [c, s] : moved_keys) {
        if (c == code) return s;
    }
    // Escape (1) to F10 (68) and the keypad (71-83) are the scan codes themselves.
    if ((code >= 1 && code <= 68) || (code >= 70 && code <= 83)) return static_cast<std::uint16_t>(code);
    return 0;
}

std::uint32_t vk_from_scan(std::uint16_t scan, bool sided) {
    // Rows of the US layout by scan code, for the letter, digit and sign keys.
    static constexpr std::uint32_t main_block[0x59] = {
        0, VK_ESCAPE, '1', '2', '3', '4', '5', '6', '7', '8', '9', '0', 0xBD, 0xBB, VK_BACK, VK_TAB,
        'Q', 'W', 'E', 'R', 'T', 'Y', 'U', 'I', 'O', 'P', 0xDB, 0xDD, VK_RETURN, VK_CONTROL, 'A', 'S',
        'D', 'F', 'G', 'H', 'J', 'K', 'L', 0xBA, 0xDE, 0xC0, VK_SHIFT, 0xDC, 'Z', 'X', 'C', 'V',
        'B', 'N', 'M', 0xBC, 0xBE, 0xBF, VK_SHIFT, VK_MULTIPLY, VK_MENU, VK_SPACE, VK_CAPITAL, VK_F1, VK_F1 + 1, VK_F1 + 2, VK_F1 + 3, VK_F1 + 4,
        VK_F1 + 5, VK_F1 + 6, VK_F1 + 7, VK_F1 + 8, VK_F10, VK_PAUSE, VK_SCROLL, VK_NUMPAD0 + 7, VK_NUMPAD0 + 8, VK_NUMPAD0 + 9, VK_SUBTRACT, VK_NUMPAD0 + 4, VK_NUMPAD0 + 5, VK_NUMPAD0 + 6, VK_ADD, VK_NUMPAD0 + 1,
        VK_NUMPAD0 + 2, VK_NUMPAD0 + 3, VK_NUMPAD0, VK_DECIMAL, 0, 0, 0xE2, VK_F1 + 10, VK_F1 + 11,
    };
    switch (scan) {
        case 0x1D: return sided ? VK_LCONTROL : VK_CONTROL;
        case 0x11D: return sided ? VK_RCONTROL : VK_CONTROL;
        case 0x2A: return sided ? VK_LSHIFT : VK_SHIFT;
        case 0x36: return sided ? VK_RSHIFT : VK_SHIFT;
        case 0x38: return sided ? VK_LMENU : VK_MENU;
        case 0x138: return sided ? VK_RMENU : VK_MENU;
        case 0x145: return VK_NUMLOCK;
        case 0x11C: return VK_RETURN;
        case 0x135: return VK_DIVIDE;
        case 0x137: return VK_SNAPSHOT;
        case 0x147: return VK_HOME;
        case 0x148: return VK_UP;
        case 0x149: return VK_PRIOR;
        case 0x14B: return VK_LEFT;
        case 0x14D: return VK_RIGHT;
        case 0x14F: return VK_END;
        case 0x150: return VK_DOWN;
        case 0x151: return VK_NEXT;
        case 0x152: return VK_INSERT;
        case 0x153: return VK_DELETE;
        case 0x15B: return VK_LWIN;
        case 0x15C: return VK_RWIN;
        case 0x15D: return VK_APPS;
        case 0x120: return VK_VOLUME_MUTE;
        case 0x12E: return VK_VOLUME_DOWN;
        case 0x130: return VK_VOLUME_UP;
        default: break;
    }
    if (scan >= 0x64 && scan <= 0x6E) return VK_F1 + 12 + (scan - 0x64u);  // F13 to F23
    if (scan == 0x76) return VK_F1 + 23;
    if (scan < std::size(main_block)) return main_block[scan];
    return 0;
}

std::expected<KeyboardGrab, std::string> KeyboardGrab::start(Hwnd top, KeyFilter filter) {
    using namespace detail;
    auto* t = ts_if_any();
    auto* w = t ? t->get(top) : nullptr;
    if (!w || w->parent) return std::unexpected(std::string{"keyboard grab: not a top-level window of this thread"});
    if (t->grab_top) return std::unexpected(std::string{"a keyboard grab is already held on this thread"});
    if (!t->in_menu) {
        if (auto grabbed = t->native->grab_keyboard(*w); !grabbed) return std::unexpected(grabbed.error());
    }
    t->grab_top = top;
    t->grab_filter = std::move(filter);
    return KeyboardGrab{top};
}

KeyboardGrab::KeyboardGrab(KeyboardGrab&& other) noexcept : top_(std::exchange(other.top_, Hwnd{})) {}

KeyboardGrab& KeyboardGrab::operator=(KeyboardGrab&& other) noexcept {
    if (this != &other) {
        KeyboardGrab dropped{std::move(*this)};
        top_ = std::exchange(other.top_, Hwnd{});
    }
    return *this;
}

KeyboardGrab::~KeyboardGrab() {
    using namespace detail;
    if (!top_) return;
    auto* t = ts_if_any();
    if (!t || t->grab_top != top_) return;  // its window went first
    if (!t->in_menu) t->native->ungrab_keyboard();
    t->grab_top = {};
    t->grab_filter = nullptr;
}

}  // namespace vd_platform::win
