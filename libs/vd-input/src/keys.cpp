#include "vd_input/keys.hpp"

#include <algorithm>
#include <iterator>
#include <utility>

namespace vd_input::keys {

namespace {

struct Entry {
    std::uint16_t scan;
    std::string_view name;
};

// Every scan code not listed here has no name and is never sent.
constexpr Entry table[] = {
    {0x01, "Escape"},
    {0x02, "Digit1"}, {0x03, "Digit2"}, {0x04, "Digit3"}, {0x05, "Digit4"}, {0x06, "Digit5"},
    {0x07, "Digit6"}, {0x08, "Digit7"}, {0x09, "Digit8"}, {0x0A, "Digit9"}, {0x0B, "Digit0"},
    {0x0C, "Minus"}, {0x0D, "Equal"}, {0x0E, "Backspace"}, {0x0F, "Tab"},
    {0x10, "KeyQ"}, {0x11, "KeyW"}, {0x12, "KeyE"}, {0x13, "KeyR"}, {0x14, "KeyT"},
    {0x15, "KeyY"}, {0x16, "KeyU"}, {0x17, "KeyI"}, {0x18, "KeyO"}, {0x19, "KeyP"},
    {0x1A, "BracketLeft"}, {0x1B, "BracketRight"}, {0x1C, "Enter"}, {0x1D, "ControlLeft"},
    {0x1E, "KeyA"}, {0x1F, "KeyS"}, {0x20, "KeyD"}, {0x21, "KeyF"}, {0x22, "KeyG"},
    {0x23, "KeyH"}, {0x24, "KeyJ"}, {0x25, "KeyK"}, {0x26, "KeyL"},
    {0x27, "Semicolon"}, {0x28, "Quote"}, {0x29, "Backquote"}, {0x2A, "ShiftLeft"}, {0x2B, "Backslash"},
    {0x2C, "KeyZ"}, {0x2D, "KeyX"}, {0x2E, "KeyC"}, {0x2F, "KeyV"}, {0x30, "KeyB"}, {0x31, "KeyN"}, {0x32, "KeyM"},
    {0x33, "Comma"}, {0x34, "Period"}, {0x35, "Slash"}, {0x36, "ShiftRight"}, {0x37, "NumpadMultiply"},
    {0x38, "AltLeft"}, {0x39, "Space"}, {0x3A, "CapsLock"},
    {0x3B, "F1"}, {0x3C, "F2"}, {0x3D, "F3"}, {0x3E, "F4"}, {0x3F, "F5"},
    {0x40, "F6"}, {0x41, "F7"}, {0x42, "F8"}, {0x43, "F9"}, {0x44, "F10"},
    {0x45, "NumLock"}, {0x46, "ScrollLock"},
    {0x47, "Numpad7"}, {0x48, "Numpad8"}, {0x49, "Numpad9"}, {0x4A, "NumpadSubtract"},
    {0x4B, "Numpad4"}, {0x4C, "Numpad5"}, {0x4D, "Numpad6"}, {0x4E, "NumpadAdd"},
    {0x4F, "Numpad1"}, {0x50, "Numpad2"}, {0x51, "Numpad3"}, {0x52, "Numpad0"}, {0x53, "NumpadDecimal"},
    {0x56, "IntlBackslash"}, {0x57, "F11"}, {0x58, "F12"}, {0x59, "NumpadEqual"},
    {0x64, "F13"}, {0x65, "F14"}, {0x66, "F15"}, {0x67, "F16"},
    {0x68, "F17"}, {0x69, "F18"}, {0x6A, "F19"}, {0x6B, "F20"},
    {0x71, "Lang2"}, {0x72, "Lang1"}, {0x73, "IntlRo"}, {0x7D, "IntlYen"}, {0x7E, "NumpadComma"},
    {0x11C, "NumpadEnter"}, {0x11D, "ControlRight"},
    {0x120, "AudioVolumeMute"}, {0x12E, "AudioVolumeDown"}, {0x130, "AudioVolumeUp"},
    {0x135, "NumpadDivide"}, {0x137, "PrintScreen"}, {0x138, "AltRight"},
    {0x147, "Home"}, {0x148, "ArrowUp"}, {0x149, "PageUp"}, {0x14B, "ArrowLeft"}, {0x14D, "ArrowRight"},
    {0x14F, "End"}, {0x150, "ArrowDown"}, {0x151, "PageDown"}, {0x152, "Insert"}, {0x153, "Delete"},
    {0x15B, "MetaLeft"}, {0x15C, "MetaRight"}, {0x15D, "ContextMenu"},
};
static_assert(std::size(table) == 121);

InputEvent key_up(std::string_view name) { return InputEvent{InputEvent::KeyUp{std::string{name}}}; }

}  // namespace

std::optional<std::string_view> code_name(std::uint16_t scan) {
    for (const auto& e : table) {
        if (e.scan == scan) return e.name;
    }
    return std::nullopt;
}

Modifier modifier_index(std::string_view name) {
    if (name == "ShiftLeft" || name == "ShiftRight") return Modifier::Shift;
    if (name == "ControlLeft" || name == "ControlRight") return Modifier::Control;
    if (name == "AltLeft" || name == "AltRight") return Modifier::Alt;
    if (name == "MetaLeft" || name == "MetaRight" || name == "OSLeft" || name == "OSRight") return Modifier::Meta;
    if (name == "Fn") return Modifier::Fn;
    return Modifier::None;
}

bool HeldKeys::contains(std::string_view name) const {
    return std::find(held_.begin(), held_.end(), name) != held_.end();
}

std::vector<InputEvent> HeldKeys::key(std::string_view name, bool down) {
    if (down) {
        if (!contains(name)) held_.emplace_back(name);
        return {InputEvent{InputEvent::KeyDown{std::string{name}}}};
    }
    std::erase(held_, name);
    bool meta = modifier_index(name) == Modifier::Meta;
    bool other_meta = std::any_of(held_.begin(), held_.end(),
                                  [](const std::string& n) { return modifier_index(n) == Modifier::Meta; });
    std::vector<InputEvent> out{key_up(name)};
    if (!meta || other_meta) return out;
    // The last Windows key went up: the host lets go of the ordinary keys of
    // the shortcut too, while the held modifiers stay down.
    for (const auto& n : held_) {
        if (modifier_index(n) == Modifier::None) out.push_back(key_up(n));
    }
    std::erase_if(held_, [](const std::string& n) { return modifier_index(n) == Modifier::None; });
    return out;
}

std::vector<InputEvent> HeldKeys::release_all() {
    std::vector<InputEvent> out;
    out.reserve(held_.size());
    for (auto it = held_.rbegin(); it != held_.rend(); ++it) out.push_back(key_up(*it));
    held_.clear();
    return out;
}

}  // namespace vd_input::keys
