// The swallow decision, the key names and the hook over the null backend's
// keyboard grab: each test runs its window on a thread of its own, so the
// thread's hook slot starts empty.

#include "vd_input_win/hook.hpp"
#include "vd_input_win/key_name.hpp"

#include <vd_platform/win/null_backend.hpp>
#include <vd_platform/win/window.hpp>

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

namespace {

using namespace vd_input_win;
using namespace vd_input_win::hook;
using namespace vd_platform::win;

template <typename F>
void on_window_thread(F body) {
    std::thread t{body};
    t.join();
}

HookedKey key(std::uint16_t scan, std::uint32_t vk, bool down, bool injected = false) {
    return HookedKey{vk, 0, scan, down, injected};
}

TEST(KeyNameForWindows, pause_and_numlock_go_by_virtual_key_and_the_rest_by_scan_code) {
    struct Case {
        std::uint16_t scan;
        std::uint32_t vk;
        std::optional<std::string_view> name;
    } cases[] = {
        {0x45, VK_PAUSE, std::nullopt},  // Pause shares NumLock's scan code
        {0x145, VK_NUMLOCK, "NumLock"},  // NumLock comes as an extended key
        {0x45, VK_NUMLOCK, "NumLock"},
        {0x1E, 'A', "KeyA"},
        {0x1D, VK_CONTROL, "ControlLeft"},
        {0x138, VK_MENU, "AltRight"},
        {0x15B, VK_LWIN, "MetaLeft"},
        {0x54, 0, std::nullopt},  // no name: never sent
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.scan);
        EXPECT_EQ(key_name(c.scan, c.vk), c.name);
    }
    EXPECT_EQ(hooked_key_name(key(0, VK_LCONTROL, true)), std::nullopt);
    EXPECT_EQ(hooked_key_name(key(0x45, VK_PAUSE, true)), std::nullopt);
    EXPECT_EQ(hooked_key_name(key(0x145, VK_NUMLOCK, true)), std::optional<std::string_view>{"NumLock"});
    EXPECT_EQ(hooked_key_name(key(0x15C, VK_RWIN, false)), std::optional<std::string_view>{"MetaRight"});
}

TEST(SwallowDecision, follows_each_key_from_its_down_to_its_up) {
    // One sequence through one list: a step's decision may depend on every step before it.
    struct Step {
        const char* what;
        HookedKey key;
        bool eligible;
        bool swallow;
    } steps[] = {
        {"Win down, in front and live", key(0x15B, VK_LWIN, true), true, true},
        {"R down", key(0x13, 'R', true), true, true},
        {"R repeats after the window went to the back", key(0x13, 'R', true), false, true},
        {"R up, no longer eligible", key(0x13, 'R', false), false, true},
        {"R up again: nothing pending", key(0x13, 'R', false), true, false},
        {"Win up after the session ended", key(0x15B, VK_LWIN, false), false, true},
        {"A down, not eligible", key(0x1E, 'A', true), false, false},
        {"A up: its down passed on", key(0x1E, 'A', false), true, false},
        {"an up without a down", key(0x2A, VK_LSHIFT, false), true, false},
        {"Pause is never taken", key(0x45, VK_PAUSE, true), true, false},
        {"Pause up", key(0x45, VK_PAUSE, false), true, false},
        {"NumLock by its virtual key", key(0x145, VK_NUMLOCK, true), true, true},
        {"NumLock up", key(0x145, VK_NUMLOCK, false), true, true},
        {"the synthetic left Ctrl has no scan code", key(0, VK_LCONTROL, true), true, false},
        {"a key without a name", key(0x54, 0, true), true, false},
        {"a key injected by another program", key(0x0F, VK_TAB, true, true), true, false},
        {"Alt down", key(0x38, VK_LMENU, true), true, true},
        {"Tab down", key(0x0F, VK_TAB, true), true, true},
        {"Tab up once another window is in front", key(0x0F, VK_TAB, false), false, true},
        {"Alt up", key(0x38, VK_LMENU, false), false, true},
    };
    Swallowed swallowed;
    for (const auto& s : steps) {
        SCOPED_TRACE(s.what);
        EXPECT_EQ(swallowed.decide(s.key, s.eligible), s.swallow);
    }
    EXPECT_TRUE(swallowed.pending().empty());
}

class NullHook : public ::testing::Test {
protected:
    void SetUp() override { configure(Backend::Null); }

    // A shown, active top-level window with a focused child that writes down its key messages.
    struct Scene {
        Hwnd top;
        Hwnd child;
        std::vector<std::pair<std::uint32_t, std::uint16_t>> keys;  // message, scan

        Scene() {
            auto t = create_window(WindowSpec{{}, "test", "vd-test", Rect{0, 0, 400, 300}, false, 0, {}});
            top = t.value();
            auto c = create_window(WindowSpec{top, {}, {}, Rect{0, 0, 400, 300}, true, 0,
                                              [this](Hwnd h, std::uint32_t m, WParam w, LParam l) -> LResult {
                                                  if (m >= WM_KEYDOWN && m <= WM_SYSKEYUP) keys.emplace_back(m, scan_from_lparam(l));
                                                  return def_window_proc(h, m, w, l);
                                              }});
            child = c.value();
            show_window(top, Show::Show);
            null::activate(top);
            set_focus(child);
        }
        ~Scene() { destroy_window(top); }
        std::vector<std::pair<std::uint32_t, std::uint16_t>> typed(std::initializer_list<std::pair<std::uint16_t, bool>> strokes) {
            keys.clear();
            for (auto [scan, down] : strokes) null::key(top, scan, down);
            Msg m;
            while (peek_message(m)) {
                if (m.message != WM_QUIT) dispatch_message(m);
            }
            return keys;
        }
    };
};

TEST_F(NullHook, swallowed_keys_never_become_key_messages_and_the_rest_arrive_as_usual) {
    on_window_thread([] {
        Scene s;
        std::vector<HookedKey> seen;
        Swallowed swallowed;
        auto hook = install(s.top, [&](const HookedKey& k) {
            seen.push_back(k);
            return swallowed.decide(k, true);
        });
        ASSERT_TRUE(hook.has_value()) << hook.error();
        auto keys = s.typed({{0x15B, true}, {0x13, true}, {0x13, false}, {0x15B, false}, {0x45, true}, {0x45, false}});
        // Only Pause, which is never swallowed, reaches the window.
        using P = std::pair<std::uint32_t, std::uint16_t>;
        EXPECT_EQ(keys, (std::vector<P>{{WM_KEYDOWN, 0x45}, {WM_KEYUP, 0x45}}));
        ASSERT_EQ(seen.size(), 6u);
        EXPECT_EQ(seen[0].vk, VK_LWIN);
        EXPECT_EQ(seen[0].scan, 0x15B);
        EXPECT_TRUE(seen[0].down);
        EXPECT_FALSE(seen[0].injected_by_other);
        EXPECT_EQ(seen[3].scan, 0x15B);
        EXPECT_FALSE(seen[3].down);
        EXPECT_EQ(seen[4].vk, VK_PAUSE);
        EXPECT_LT(seen[0].time, seen[1].time);

        // A second hook on the same thread fails and leaves the first at work.
        bool second_called = false;
        auto second = install(s.top, [&](const HookedKey&) { return second_called = true; });
        ASSERT_FALSE(second.has_value());
        EXPECT_EQ(second.error(), "a keyboard hook is already installed on this thread");
        EXPECT_TRUE(s.typed({{0x1E, true}, {0x1E, false}}).empty());
        EXPECT_FALSE(second_called);

        // Removed: keys go straight to the window, and the callback is gone.
        *hook = Hook{};
        EXPECT_FALSE(has_callback());
        seen.clear();
        EXPECT_EQ(s.typed({{0x1E, true}, {0x1E, false}}).size(), 2u);
        EXPECT_TRUE(seen.empty());
        auto again = install(s.top, [](const HookedKey&) { return true; });
        EXPECT_TRUE(again.has_value());
    });
}

TEST_F(NullHook, a_refused_install_leaves_no_callback_behind) {
    on_window_thread([] {
        Scene s;
        auto on_child = install(s.child, [](const HookedKey&) { return true; });
        ASSERT_FALSE(on_child.has_value());
        EXPECT_EQ(on_child.error(), "keyboard hook: not a top-level window of this thread");
        EXPECT_FALSE(has_callback());
        EXPECT_EQ(s.typed({{0x1E, true}}).size(), 1u);
        auto hook = install(s.top, [](const HookedKey&) { return true; });
        EXPECT_TRUE(hook.has_value());
    });
}

TEST_F(NullHook, a_hook_removed_from_inside_its_callback_ends_cleanly_and_nested_keys_pass_on) {
    on_window_thread([] {
        Scene s;
        std::optional<Hook> hook;
        int calls = 0;
        bool nested = true;
        auto installed = install(s.top, [&](const HookedKey& k) {
            ++calls;
            // A key handed to the hook while its callback runs passes on.
            nested = hook_proc(RawKey{k.vk, k.scan, k.down, false, k.time});
            hook.reset();
            return true;
        });
        ASSERT_TRUE(installed.has_value());
        hook.emplace(std::move(*installed));
        EXPECT_TRUE(s.typed({{0x1E, true}}).empty());
        EXPECT_FALSE(nested);
        EXPECT_FALSE(has_callback());
        EXPECT_EQ(s.typed({{0x1E, false}}).size(), 1u);
        EXPECT_EQ(calls, 1);
    });
}

}  // namespace
