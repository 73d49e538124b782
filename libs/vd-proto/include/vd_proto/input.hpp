#pragma once
// Input sent to the host on the "input" channel, and the host's cursor images
// received on the "cursor" channel. Pointer positions are fractions of the
// host's picture (0 at the left and top edge, 1 at the right and bottom).

#include "vd_base/json.hpp"

#include <cstdint>
#include <string>
#include <string_view>
#include <type_traits>
#include <variant>

namespace vd_proto::input {

// On the wire the key "b": left 0, middle 1, right 2, any other its number.
class MouseButton {
public:
    static constexpr MouseButton left() { return MouseButton(0); }
    static constexpr MouseButton middle() { return MouseButton(1); }
    static constexpr MouseButton right() { return MouseButton(2); }
    // The side buttons are 3 and 4.
    static constexpr MouseButton other(std::uint8_t number) { return MouseButton(number); }

    constexpr std::int32_t wire() const { return number_; }
    bool operator==(const MouseButton&) const = default;

private:
    constexpr explicit MouseButton(std::uint8_t number) : number_(number) {}
    std::uint8_t number_;
};

void json_write(vd_base::json::Writer& w, const MouseButton& button);

struct InputEvent {
    struct MouseMove {
        double x = 0, y = 0;
    };
    struct MouseDown {
        MouseButton button = MouseButton::left();
        double x = 0, y = 0;
    };
    struct MouseUp {
        MouseButton button = MouseButton::left();
        double x = 0, y = 0;
    };
    struct Wheel {
        double dx = 0, dy = 0;
    };
    struct KeyDown {
        std::string code;  // W3C key code name, such as "NumLock"
    };
    struct KeyUp {
        std::string code;
    };
    struct Paste {
        std::string text;
    };
    struct VirtualDisplay {
        std::uint32_t w = 0, h = 0;
    };
    struct TakeOverDisplay {
        std::uint32_t w = 0, h = 0;
    };

    using Kind = std::variant<MouseMove, MouseDown, MouseUp, Wheel, KeyDown, KeyUp, Paste, VirtualDisplay, TakeOverDisplay>;
    Kind kind;

    // Compact JSON with the short keys; cannot fail.
    std::string to_json() const;
};

constexpr auto json_record(std::type_identity<InputEvent::MouseMove>) {
    using namespace vd_base::json::fields;
    using E = InputEvent::MouseMove;
    return vd_base::json::record(required("x", &E::x), required("y", &E::y)).tagged("t", "mm");
}
constexpr auto json_record(std::type_identity<InputEvent::MouseDown>) {
    using namespace vd_base::json::fields;
    using E = InputEvent::MouseDown;
    return vd_base::json::record(required("x", &E::x), required("y", &E::y), required("b", &E::button))
        .tagged("t", "md");
}
constexpr auto json_record(std::type_identity<InputEvent::MouseUp>) {
    using namespace vd_base::json::fields;
    using E = InputEvent::MouseUp;
    return vd_base::json::record(required("x", &E::x), required("y", &E::y), required("b", &E::button))
        .tagged("t", "mu");
}
constexpr auto json_record(std::type_identity<InputEvent::Wheel>) {
    using namespace vd_base::json::fields;
    using E = InputEvent::Wheel;
    return vd_base::json::record(required("dx", &E::dx), required("dy", &E::dy)).tagged("t", "wh");
}
constexpr auto json_record(std::type_identity<InputEvent::KeyDown>) {
    using namespace vd_base::json::fields;
    return vd_base::json::record(required("code", &InputEvent::KeyDown::code)).tagged("t", "kd");
}
constexpr auto json_record(std::type_identity<InputEvent::KeyUp>) {
    using namespace vd_base::json::fields;
    return vd_base::json::record(required("code", &InputEvent::KeyUp::code)).tagged("t", "ku");
}
constexpr auto json_record(std::type_identity<InputEvent::Paste>) {
    using namespace vd_base::json::fields;
    return vd_base::json::record(required("text", &InputEvent::Paste::text)).tagged("t", "paste");
}
constexpr auto json_record(std::type_identity<InputEvent::VirtualDisplay>) {
    using namespace vd_base::json::fields;
    using E = InputEvent::VirtualDisplay;
    return vd_base::json::record(required("w", &E::w), required("h", &E::h)).tagged("t", "virtual-display");
}
constexpr auto json_record(std::type_identity<InputEvent::TakeOverDisplay>) {
    using namespace vd_base::json::fields;
    using E = InputEvent::TakeOverDisplay;
    return vd_base::json::record(required("w", &E::w), required("h", &E::h)).tagged("t", "take-over-display");
}

// A host cursor image: a PNG in Base64 (decoded by the window, not here), its
// size and hot spot in the host's screen units, and the host screen's width in
// the same units. No range is checked: the window decides about odd values.
struct CursorShape {
    std::string png;
    double w = 0;
    double h = 0;
    double hx = 0;
    double hy = 0;
    double sw = 0;

    // One "cursor" channel message: every key required, numbers of any form.
    static vd_base::json::Result<CursorShape> from_json(std::string_view text);
    bool operator==(const CursorShape&) const = default;
};

constexpr auto json_record(std::type_identity<CursorShape>) {
    using namespace vd_base::json::fields;
    using C = CursorShape;
    return vd_base::json::record(required("png", &C::png), required("w", &C::w), required("h", &C::h),
                                 required("hx", &C::hx), required("hy", &C::hy), required("sw", &C::sw))
        .or_array();
}

}  // namespace vd_proto::input
