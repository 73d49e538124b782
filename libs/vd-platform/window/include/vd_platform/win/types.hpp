#pragma once
// The vocabulary of the window layer: window handles, messages and their
// WPARAM/LPARAM payloads, shaped like the Win32 messages the window
// procedures are written against, so a procedure reads the same here as it
// would there. The numbers are our own constants; where a procedure's code
// depends on one (WM_APP + 2 is 0x8002) it is the familiar value.

#include <compare>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

namespace vd_platform::win {

// A window handle: unique in the process and never reused, so a handle kept
// after its window closed can only miss, never hit another window.
struct Hwnd {
    std::uint64_t id = 0;
    constexpr explicit operator bool() const { return id != 0; }
    friend constexpr auto operator<=>(Hwnd, Hwnd) = default;
};

using WParam = std::uintptr_t;
using LParam = std::intptr_t;
using LResult = std::intptr_t;

// A window procedure. It runs on the thread that created the window.
using WndProc = std::function<LResult(Hwnd, std::uint32_t, WParam, LParam)>;

struct Point {
    int x = 0;
    int y = 0;
    friend constexpr bool operator==(Point, Point) = default;
};

struct Rect {
    int left = 0;
    int top = 0;
    int right = 0;
    int bottom = 0;
    constexpr int width() const { return right - left; }
    constexpr int height() const { return bottom - top; }
    constexpr bool empty() const { return right <= left || bottom <= top; }
    constexpr bool contains(Point p) const { return p.x >= left && p.x < right && p.y >= top && p.y < bottom; }
    friend constexpr bool operator==(const Rect&, const Rect&) = default;
};

struct Msg {
    Hwnd hwnd;
    std::uint32_t message = 0;
    WParam wparam = 0;
    LParam lparam = 0;
    std::uint32_t time = 0;  // X server time in milliseconds, for input
};

// Messages.
inline constexpr std::uint32_t WM_NULL = 0x0000;
inline constexpr std::uint32_t WM_DESTROY = 0x0002;
inline constexpr std::uint32_t WM_SIZE = 0x0005;            // wparam SIZE_*, lparam (width, height)
inline constexpr std::uint32_t WM_ACTIVATE = 0x0006;        // loword(wparam) WA_*
inline constexpr std::uint32_t WM_SETFOCUS = 0x0007;        // wparam: the window that lost the focus
inline constexpr std::uint32_t WM_KILLFOCUS = 0x0008;       // wparam: the window that gets it
inline constexpr std::uint32_t WM_PAINT = 0x000F;
inline constexpr std::uint32_t WM_CLOSE = 0x0010;
inline constexpr std::uint32_t WM_QUIT = 0x0012;
inline constexpr std::uint32_t WM_SHOWWINDOW = 0x0018;      // wparam 1 shown, 0 hidden
inline constexpr std::uint32_t WM_SETCURSOR = 0x0020;       // loword(lparam) HTCLIENT; return 1 when set
inline constexpr std::uint32_t WM_KEYDOWN = 0x0100;         // wparam VK_*, lparam key flags (below)
inline constexpr std::uint32_t WM_KEYUP = 0x0101;
inline constexpr std::uint32_t WM_SYSKEYDOWN = 0x0104;      // a key with Alt held, or F10
inline constexpr std::uint32_t WM_SYSKEYUP = 0x0105;
inline constexpr std::uint32_t WM_COMMAND = 0x0111;         // loword(wparam) the id; lparam the control
inline constexpr std::uint32_t WM_SYSCOMMAND = 0x0112;
inline constexpr std::uint32_t WM_TIMER = 0x0113;           // wparam the timer id
inline constexpr std::uint32_t WM_MOUSEMOVE = 0x0200;       // wparam MK_*, lparam client (x, y)
inline constexpr std::uint32_t WM_LBUTTONDOWN = 0x0201;
inline constexpr std::uint32_t WM_LBUTTONUP = 0x0202;
inline constexpr std::uint32_t WM_RBUTTONDOWN = 0x0204;
inline constexpr std::uint32_t WM_RBUTTONUP = 0x0205;
inline constexpr std::uint32_t WM_MBUTTONDOWN = 0x0207;
inline constexpr std::uint32_t WM_MBUTTONUP = 0x0208;
inline constexpr std::uint32_t WM_MOUSEWHEEL = 0x020A;      // hiword(wparam) signed delta, lparam screen (x, y)
inline constexpr std::uint32_t WM_XBUTTONDOWN = 0x020B;     // hiword(wparam) XBUTTON1 or XBUTTON2
inline constexpr std::uint32_t WM_XBUTTONUP = 0x020C;
inline constexpr std::uint32_t WM_MOUSEHWHEEL = 0x020E;
inline constexpr std::uint32_t WM_ENTERMENULOOP = 0x0211;
inline constexpr std::uint32_t WM_EXITMENULOOP = 0x0212;
inline constexpr std::uint32_t WM_CAPTURECHANGED = 0x0215;  // lparam: the new capture window, or 0
inline constexpr std::uint32_t WM_POWERBROADCAST = 0x0218;
inline constexpr std::uint32_t WM_MOUSELEAVE = 0x02A3;      // the pointer left the window
inline constexpr std::uint32_t WM_DPICHANGED = 0x02E0;      // loword(wparam) dpi, lparam const Rect* suggested
// The layer's own: another program's keyboard grab (a window manager's
// switcher) ended while this top-level window is active, so a keyboard grab
// refused for it may now succeed. Sent to the active top-level window.
inline constexpr std::uint32_t WM_KEYBOARD_FREED = 0x03F0;
inline constexpr std::uint32_t WM_APP = 0x8000;

inline constexpr WParam WA_INACTIVE = 0;
inline constexpr WParam WA_ACTIVE = 1;
inline constexpr WParam SIZE_RESTORED = 0;
inline constexpr LParam HTCLIENT = 1;
inline constexpr WParam BN_CLICKED = 0;
inline constexpr WParam PBT_APMRESUMEAUTOMATIC = 18;

inline constexpr WParam MK_LBUTTON = 0x0001;
inline constexpr WParam MK_RBUTTON = 0x0002;
inline constexpr WParam MK_SHIFT = 0x0004;
inline constexpr WParam MK_CONTROL = 0x0008;
inline constexpr WParam MK_MBUTTON = 0x0010;
inline constexpr WParam MK_XBUTTON1 = 0x0020;
inline constexpr WParam MK_XBUTTON2 = 0x0040;
inline constexpr unsigned XBUTTON1 = 1;
inline constexpr unsigned XBUTTON2 = 2;
inline constexpr int WHEEL_DELTA = 120;

// Key message lparam: repeat count 1 in bits 0-15, the scan code in bits
// 16-23, the extended-key flag in bit 24 (so bits 16-24 give the scan code
// with 0x100 for an extended key), Alt held in bit 29, the key was already
// down in bit 30, a release in bit 31.
inline constexpr LParam KEY_EXTENDED_BIT = LParam{1} << 24;
inline constexpr LParam KEY_ALT_BIT = LParam{1} << 29;
inline constexpr LParam KEY_REPEAT_BIT = LParam{1} << 30;
inline constexpr LParam KEY_UP_BIT = LParam{1} << 31;

// Virtual-key codes, for the keys whose identity a procedure tests.
inline constexpr std::uint32_t VK_BACK = 0x08;
inline constexpr std::uint32_t VK_TAB = 0x09;
inline constexpr std::uint32_t VK_RETURN = 0x0D;
inline constexpr std::uint32_t VK_SHIFT = 0x10;
inline constexpr std::uint32_t VK_CONTROL = 0x11;
inline constexpr std::uint32_t VK_MENU = 0x12;
inline constexpr std::uint32_t VK_PAUSE = 0x13;
inline constexpr std::uint32_t VK_CAPITAL = 0x14;
inline constexpr std::uint32_t VK_ESCAPE = 0x1B;
inline constexpr std::uint32_t VK_SPACE = 0x20;
inline constexpr std::uint32_t VK_PRIOR = 0x21;
inline constexpr std::uint32_t VK_NEXT = 0x22;
inline constexpr std::uint32_t VK_END = 0x23;
inline constexpr std::uint32_t VK_HOME = 0x24;
inline constexpr std::uint32_t VK_LEFT = 0x25;
inline constexpr std::uint32_t VK_UP = 0x26;
inline constexpr std::uint32_t VK_RIGHT = 0x27;
inline constexpr std::uint32_t VK_DOWN = 0x28;
inline constexpr std::uint32_t VK_SNAPSHOT = 0x2C;
inline constexpr std::uint32_t VK_INSERT = 0x2D;
inline constexpr std::uint32_t VK_DELETE = 0x2E;
inline constexpr std::uint32_t VK_LWIN = 0x5B;
inline constexpr std::uint32_t VK_RWIN = 0x5C;
inline constexpr std::uint32_t VK_APPS = 0x5D;
inline constexpr std::uint32_t VK_NUMPAD0 = 0x60;
inline constexpr std::uint32_t VK_MULTIPLY = 0x6A;
inline constexpr std::uint32_t VK_ADD = 0x6B;
inline constexpr std::uint32_t VK_SUBTRACT = 0x6D;
inline constexpr std::uint32_t VK_DECIMAL = 0x6E;
inline constexpr std::uint32_t VK_DIVIDE = 0x6F;
inline constexpr std::uint32_t VK_F1 = 0x70;
inline constexpr std::uint32_t VK_F10 = 0x79;
inline constexpr std::uint32_t VK_NUMLOCK = 0x90;
inline constexpr std::uint32_t VK_SCROLL = 0x91;
inline constexpr std::uint32_t VK_LSHIFT = 0xA0;
inline constexpr std::uint32_t VK_RSHIFT = 0xA1;
inline constexpr std::uint32_t VK_LCONTROL = 0xA2;
inline constexpr std::uint32_t VK_RCONTROL = 0xA3;
inline constexpr std::uint32_t VK_LMENU = 0xA4;
inline constexpr std::uint32_t VK_RMENU = 0xA5;
inline constexpr std::uint32_t VK_VOLUME_MUTE = 0xAD;
inline constexpr std::uint32_t VK_VOLUME_DOWN = 0xAE;
inline constexpr std::uint32_t VK_VOLUME_UP = 0xAF;

// Packing and unpacking of the payloads.
constexpr LParam make_lparam(int lo, int hi) {
    return static_cast<LParam>((static_cast<std::uint32_t>(static_cast<std::uint16_t>(lo))) |
                               (static_cast<std::uint32_t>(static_cast<std::uint16_t>(hi)) << 16));
}
constexpr WParam make_wparam(unsigned lo, unsigned hi) {
    return static_cast<WParam>((lo & 0xFFFFu) | ((hi & 0xFFFFu) << 16));
}
constexpr unsigned loword(std::uintptr_t v) { return static_cast<unsigned>(v & 0xFFFFu); }
constexpr unsigned hiword(std::uintptr_t v) { return static_cast<unsigned>((v >> 16) & 0xFFFFu); }
// The signed client coordinates of a mouse message.
constexpr int x_from_lparam(LParam l) { return static_cast<std::int16_t>(loword(static_cast<std::uintptr_t>(l))); }
constexpr int y_from_lparam(LParam l) { return static_cast<std::int16_t>(hiword(static_cast<std::uintptr_t>(l))); }
constexpr int wheel_delta(WParam w) { return static_cast<std::int16_t>(hiword(w)); }
constexpr unsigned xbutton(WParam w) { return hiword(w); }
// The scan code of a key message, with 0x100 for an extended key.
constexpr std::uint16_t scan_from_lparam(LParam l) {
    return static_cast<std::uint16_t>((static_cast<std::uintptr_t>(l) >> 16) & 0x1FFu);
}

}  // namespace vd_platform::win

template <>
struct std::hash<vd_platform::win::Hwnd> {
    std::size_t operator()(vd_platform::win::Hwnd h) const noexcept { return std::hash<std::uint64_t>{}(h.id); }
};
