#include "vd_input/tail.hpp"

#include "describe.hpp"

#include <gtest/gtest.h>

namespace {

using namespace vd_input::tail;
using namespace std::chrono_literals;
using vd_input_test::describe;
using vd_proto::input::InputEvent;
using Strings = std::vector<std::string>;

const vd_base::Instant t0{};

InputEvent down(const char* name) { return InputEvent{InputEvent::KeyDown{name}}; }
InputEvent up(const char* name) { return InputEvent{InputEvent::KeyUp{name}}; }
InputEvent move() { return InputEvent{InputEvent::MouseMove{0.5, 0.5}}; }

TEST(Tail, a_long_held_key_is_released_late_while_the_microphone_is_sent) {
    Tail tail;
    EXPECT_EQ(describe(tail.push(down("KeyA"), t0, true)), Strings{"kd KeyA"});
    EXPECT_TRUE(tail.push(up("KeyA"), t0 + 1s, true).empty());
    EXPECT_EQ(tail.next_due(), t0 + 1150ms);
    // A move 50 ms after the release waits behind it, although it is due.
    EXPECT_TRUE(tail.push(move(), t0 + 1050ms, true).empty());
    EXPECT_TRUE(tail.due(t0 + 1149ms).empty());
    EXPECT_EQ(describe(tail.due(t0 + 1150ms)), (Strings{"ku KeyA", "mm"}));
    EXPECT_TRUE(tail.empty());
    EXPECT_EQ(tail.next_due(), std::nullopt);
}

TEST(Tail, when_a_release_goes_out_at_once) {
    struct Case {
        const char* name;
        vd_base::Duration held;
        bool hold;
        bool delayed;
    } cases[] = {
        {"held 299 ms", 299ms, true, false},
        {"held exactly 300 ms", 300ms, true, true},
        {"held 1 s without the microphone", 1s, false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Tail tail;
        tail.push(down("KeyA"), t0, c.hold);
        auto out = tail.push(up("KeyA"), t0 + c.held, c.hold);
        EXPECT_EQ(out.empty(), c.delayed);
        if (c.delayed) {
            EXPECT_EQ(tail.next_due(), t0 + c.held + 150ms);
        }
    }
}

TEST(Tail, the_hold_counts_from_the_first_key_down_the_tail_saw) {
    Tail tail;
    // Pressed with the microphone off and auto-repeated: the first instant counts.
    tail.push(down("KeyA"), t0, false);
    tail.push(down("KeyA"), t0 + 200ms, false);
    tail.push(down("KeyA"), t0 + 250ms, false);
    // Released once the microphone is on: 310 ms after the first press.
    EXPECT_TRUE(tail.push(up("KeyA"), t0 + 310ms, true).empty());
    EXPECT_EQ(tail.next_due(), t0 + 460ms);
    // A key-up of a key the tail never saw go down, and other events, are due at once.
    Tail fresh;
    EXPECT_EQ(describe(fresh.push(up("KeyB"), t0 + 1s, true)), Strings{"ku KeyB"});
    EXPECT_EQ(describe(fresh.push(move(), t0 + 1s, true)), Strings{"mm"});
}

TEST(Tail, events_behind_a_delayed_release_keep_their_order_and_clear_drops_everything) {
    Tail tail;
    tail.push(down("ShiftLeft"), t0, true);
    tail.push(down("KeyA"), t0 + 10ms, true);
    EXPECT_TRUE(tail.push(up("ShiftLeft"), t0 + 500ms, true).empty());  // due 650 ms
    EXPECT_TRUE(tail.push(up("KeyA"), t0 + 600ms, true).empty());       // due 750 ms, behind it
    EXPECT_TRUE(tail.push(move(), t0 + 610ms, true).empty());
    EXPECT_EQ(describe(tail.due(t0 + 700ms)), Strings{"ku ShiftLeft"});
    EXPECT_EQ(tail.next_due(), t0 + 750ms);
    EXPECT_EQ(describe(tail.due(t0 + 750ms)), (Strings{"ku KeyA", "mm"}));

    tail.push(down("KeyA"), t0 + 1s, true);
    tail.push(up("KeyA"), t0 + 2s, true);
    tail.clear();
    EXPECT_TRUE(tail.empty());
    EXPECT_TRUE(tail.due(t0 + 10s).empty());
    // The press before clear() is forgotten too: its release goes out at once.
    tail.push(down("KeyB"), t0 + 3s, true);
    tail.clear();
    EXPECT_EQ(describe(tail.push(up("KeyB"), t0 + 4s, true)), Strings{"ku KeyB"});
}

TEST(Tail, an_instant_before_the_key_down_counts_as_no_hold) {
    Tail tail;
    tail.push(down("KeyA"), t0 + 1s, true);
    EXPECT_EQ(describe(tail.push(up("KeyA"), t0, true)), Strings{"ku KeyA"});
}

}  // namespace
