#pragma once
// Keys travel to the host under their W3C KeyboardEvent code names ("KeyA",
// "ShiftLeft"), which name a position on the keyboard whatever its layout.
// They are found from the PC scan code (0x100 marks an extended key). The
// held keys are kept in the order they went down, so that everything held
// can be released in reverse, and so that releasing the last Windows key
// also releases the ordinary keys held with it: the host would otherwise
// keep them down after a shortcut such as Win+D.

#include <vd_proto/input.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vd_input::keys {

using vd_proto::input::InputEvent;

// The code name of a scan code, or nothing for a key that is never sent.
std::optional<std::string_view> code_name(std::uint16_t scan);

enum class Modifier : std::uint8_t { Shift = 0, Control = 1, Alt = 2, Meta = 3, Fn = 4, None = 255 };
Modifier modifier_index(std::string_view name);

class HeldKeys {
public:
    bool contains(std::string_view name) const;
    // The events a key going down or up makes, in order.
    std::vector<InputEvent> key(std::string_view name, bool down);
    // Key-ups for every held key, last pressed first; nothing is held after.
    std::vector<InputEvent> release_all();
    // Forgets the held keys without releasing them.
    void clear() { held_.clear(); }
    const std::vector<std::string>& held() const { return held_; }

private:
    std::vector<std::string> held_;
};

}  // namespace vd_input::keys
