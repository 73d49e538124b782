#include "vd_input/keys.hpp"

#include "describe.hpp"

#include <gtest/gtest.h>

#include <map>

namespace {

using namespace vd_input::keys;
using vd_input_test::describe;
using Strings = std::vector<std::string>;

// The key table as runs of consecutive scan codes.
struct Run {
    std::uint16_t first;
    std::vector<std::string_view> names;
};

const Run runs[] = {
    {0x01, {"Escape"}},
    {0x02, {"Digit1", "Digit2", "Digit3", "Digit4", "Digit5", "Digit6", "Digit7", "Digit8", "Digit9", "Digit0"}},
    {0x0C, {"Minus", "Equal", "Backspace", "Tab"}},
    {0x10, {"KeyQ", "KeyW", "KeyE", "KeyR", "KeyT", "KeyY", "KeyU", "KeyI", "KeyO", "KeyP"}},
    {0x1A, {"BracketLeft", "BracketRight", "Enter", "ControlLeft"}},
    {0x1E, {"KeyA", "KeyS", "KeyD", "KeyF", "KeyG", "KeyH", "KeyJ", "KeyK", "KeyL"}},
    {0x27, {"Semicolon", "Quote", "Backquote", "ShiftLeft", "Backslash"}},
    {0x2C, {"KeyZ", "KeyX", "KeyC", "KeyV", "KeyB", "KeyN", "KeyM"}},
    {0x33, {"Comma", "Period", "Slash", "ShiftRight", "NumpadMultiply", "AltLeft", "Space", "CapsLock"}},
    {0x3B, {"F1", "F2", "F3", "F4", "F5", "F6", "F7", "F8", "F9", "F10"}},
    {0x45, {"NumLock", "ScrollLock"}},
    {0x47, {"Numpad7", "Numpad8", "Numpad9", "NumpadSubtract", "Numpad4", "Numpad5", "Numpad6", "NumpadAdd", "Numpad1",
            "Numpad2", "Numpad3", "Numpad0", "NumpadDecimal"}},
    {0x56, {"IntlBackslash", "F11", "F12", "NumpadEqual"}},
    {0x64, {"F13", "F14", "F15", "F16", "F17", "F18", "F19", "F20"}},
    {0x71, {"Lang2", "Lang1", "IntlRo"}},
    {0x7D, {"IntlYen", "NumpadComma"}},
    {0x11C, {"NumpadEnter", "ControlRight"}},
    {0x120, {"AudioVolumeMute"}},
    {0x12E, {"AudioVolumeDown"}},
    {0x130, {"AudioVolumeUp"}},
    {0x135, {"NumpadDivide"}},
    {0x137, {"PrintScreen", "AltRight"}},
    {0x147, {"Home", "ArrowUp", "PageUp"}},
    {0x14B, {"ArrowLeft"}},
    {0x14D, {"ArrowRight"}},
    {0x14F, {"End", "ArrowDown", "PageDown", "Insert", "Delete"}},
    {0x15B, {"MetaLeft", "MetaRight", "ContextMenu"}},
};

TEST(KeyNames, every_scan_code_of_the_table_has_its_name_and_no_other_has_one) {
    std::map<std::uint16_t, std::string_view> want;
    for (const auto& run : runs) {
        for (std::size_t i = 0; i < run.names.size(); ++i) want[static_cast<std::uint16_t>(run.first + i)] = run.names[i];
    }
    ASSERT_EQ(want.size(), 121u);
    for (unsigned scan = 0; scan < 0x200; ++scan) {
        SCOPED_TRACE(scan);
        auto it = want.find(static_cast<std::uint16_t>(scan));
        auto got = code_name(static_cast<std::uint16_t>(scan));
        if (it == want.end()) {
            EXPECT_FALSE(got.has_value()) << *got;
        } else {
            EXPECT_EQ(got, std::optional<std::string_view>{it->second});
        }
    }
    // NumLock has its name under the plain code only; the extended one is decided by the caller.
    EXPECT_EQ(code_name(0x45), std::optional<std::string_view>{"NumLock"});
    EXPECT_FALSE(code_name(0x145).has_value());
}

TEST(KeyNames, modifier_classes) {
    const std::pair<std::string_view, Modifier> cases[] = {
        {"ShiftLeft", Modifier::Shift},     {"ShiftRight", Modifier::Shift}, {"ControlLeft", Modifier::Control},
        {"ControlRight", Modifier::Control}, {"AltLeft", Modifier::Alt},      {"AltRight", Modifier::Alt},
        {"MetaLeft", Modifier::Meta},       {"MetaRight", Modifier::Meta},   {"OSLeft", Modifier::Meta},
        {"OSRight", Modifier::Meta},        {"Fn", Modifier::Fn},            {"KeyA", Modifier::None},
        {"CapsLock", Modifier::None},       {"", Modifier::None},
    };
    for (auto [name, cls] : cases) {
        SCOPED_TRACE(name);
        EXPECT_EQ(modifier_index(name), cls);
        EXPECT_EQ(static_cast<int>(modifier_index(name)),
                  cls == Modifier::None ? 255 : static_cast<int>(cls));
    }
}

// One scene per row: keys going down (+) and up (-), the events of the last
// step, and what is held after it.
struct Scene {
    const char* name;
    std::vector<std::pair<std::string, bool>> steps;
    Strings last_events;
    Strings held_after;
};

TEST(HeldKeys, keys_going_down_and_up) {
    const Scene scenes[] = {
        {"auto-repeat sends another key-down but holds the key once",
         {{"KeyA", true}, {"KeyA", true}},
         {"kd KeyA"},
         {"KeyA"}},
        {"one key-up releases a repeated key", {{"KeyA", true}, {"KeyA", true}, {"KeyA", false}}, {"ku KeyA"}, {}},
        {"releasing the last meta key releases the ordinary keys held with it",
         {{"MetaLeft", true}, {"ShiftLeft", true}, {"KeyD", true}, {"MetaLeft", false}},
         {"ku MetaLeft", "ku KeyD"},
         {"ShiftLeft"}},
        {"with another meta key still held only the meta key goes up",
         {{"MetaLeft", true}, {"MetaRight", true}, {"KeyD", true}, {"MetaLeft", false}},
         {"ku MetaLeft"},
         {"MetaRight", "KeyD"}},
        {"ordinary keys go up in the order they went down",
         {{"OSLeft", true}, {"KeyR", true}, {"Fn", true}, {"KeyE", true}, {"OSLeft", false}},
         {"ku OSLeft", "ku KeyR", "ku KeyE"},
         {"Fn"}},
        {"a modifier going up alone", {{"ShiftLeft", true}, {"KeyA", true}, {"ShiftLeft", false}}, {"ku ShiftLeft"}, {"KeyA"}},
    };
    for (const auto& scene : scenes) {
        SCOPED_TRACE(scene.name);
        HeldKeys keys;
        std::vector<vd_proto::input::InputEvent> events;
        for (auto& [name, down] : scene.steps) events = keys.key(name, down);
        EXPECT_EQ(describe(events), scene.last_events);
        EXPECT_EQ(keys.held(), scene.held_after);
    }
}

TEST(HeldKeys, release_all_goes_from_the_last_pressed_to_the_first) {
    HeldKeys keys;
    for (const char* k : {"KeyA", "KeyB", "KeyC"}) keys.key(k, true);
    EXPECT_TRUE(keys.contains("KeyB"));
    EXPECT_EQ(describe(keys.release_all()), (Strings{"ku KeyC", "ku KeyB", "ku KeyA"}));
    EXPECT_FALSE(keys.contains("KeyB"));
    EXPECT_TRUE(keys.release_all().empty());
    EXPECT_EQ(keys.key("KeyC", true)[0].to_json(), R"({"t":"kd","code":"KeyC"})");
}

}  // namespace
