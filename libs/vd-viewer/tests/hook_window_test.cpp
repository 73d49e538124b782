// System shortcuts in the session window on the null backend: when the hook
// is held, and the keys it takes reaching the host once each.

#include "vd_viewer/win/input.hpp"

#include "session_scene.hpp"
#include "viewer_log.hpp"

#include <vd_platform/win/null_backend.hpp>
#include <vd_platform/win/window.hpp>

#include <gtest/gtest.h>

#include <thread>

using namespace std::chrono_literals;

namespace {

using namespace vd_viewer::win;
namespace pw = vd_platform::win;
using vd_viewer_test::SessionScene;
using Strings = std::vector<std::string>;

class WindowHook : public ::testing::Test {
protected:
    void SetUp() override { pw::configure(pw::Backend::Null); }
    template <typename F>
    static void on_window_thread(F body) {
        std::thread{body}.join();
    }
    static SessionSettings with_system_keys() {
        SessionSettings s;
        s.system_keys = true;
        return s;
    }
    static void keys(SessionScene& s, std::initializer_list<std::pair<std::uint16_t, bool>> strokes) {
        for (auto [scan, down] : strokes) pw::null::key(s.hwnd(), scan, down);
        s.pump();
    }
};

TEST_F(WindowHook, is_held_only_while_the_window_is_active_shortcuts_are_on_and_the_session_is_live) {
    on_window_thread([] {
        SessionScene s{with_system_keys()};
        auto& w = s.window();
        EXPECT_TRUE(w.active);
        EXPECT_FALSE(w.keyboard_hook.held()) << "not before the session is live";
        s.connect();
        EXPECT_TRUE(w.keyboard_hook.held());
        pw::null::deactivate(s.hwnd());
        EXPECT_FALSE(w.keyboard_hook.held());
        pw::null::activate(s.hwnd());
        EXPECT_TRUE(w.keyboard_hook.held());
        w.system_command(sys_system_keys);
        EXPECT_FALSE(w.shared->system_keys.load());
        EXPECT_FALSE(w.keyboard_hook.held());
        w.system_command(sys_system_keys);
        EXPECT_TRUE(w.keyboard_hook.held());
        s.end();
        EXPECT_FALSE(w.keyboard_hook.held());
        w.start_session();
        s.connect();
        EXPECT_TRUE(w.keyboard_hook.held());
        s.destroy();
        EXPECT_FALSE(vd_input_win::hook::has_callback());
    });
}

TEST_F(WindowHook, shortcuts_reach_the_host_once_each_and_a_switch_away_releases_them) {
    on_window_thread([] {
        SessionScene s{with_system_keys()};
        s.connect();
        ASSERT_TRUE(s.window().keyboard_hook.held());
        keys(s, {{0x15B, true}, {0x13, true}, {0x13, false}, {0x15B, false}, {0x45, true}, {0x45, false}});
        EXPECT_EQ(s.sent_input(), (Strings{"kd MetaLeft", "kd KeyR", "ku KeyR", "ku MetaLeft"}));

        // Alt+Tab; another window comes to the front before the keys are released.
        keys(s, {{0x38, true}, {0x0F, true}});
        pw::null::deactivate(s.hwnd());
        s.pump();
        EXPECT_EQ(s.sent_input(), (Strings{"kd AltLeft", "kd Tab", "ku Tab", "ku AltLeft"}));
        keys(s, {{0x0F, false}, {0x38, false}});
        EXPECT_TRUE(s.sent().empty());

        // Without the hook the same keys come as key messages, still once each.
        pw::null::activate(s.hwnd());
        s.window().system_command(sys_system_keys);
        keys(s, {{0x15B, true}, {0x15B, false}});
        EXPECT_EQ(s.sent_input(), (Strings{"kd MetaLeft", "ku MetaLeft"}));
    });
}

TEST_F(WindowHook, a_session_that_connects_and_ends_before_the_window_looks_leaves_no_grab) {
    on_window_thread([] {
        SessionScene s{with_system_keys()};
        // Both reach the queue before the window drains it.
        s.queue_session_event({vd_session::SessionEvent::Connected{}});
        s.queue_session_event({vd_session::SessionEvent::Ended{vd_session::SessionEnd::connection_lost("ICE failed")}});
        s.pump();
        EXPECT_FALSE(s.window().shared->session_live.load());
        EXPECT_FALSE(s.window().keyboard_hook.held());
        keys(s, {{0x1E, true}, {0x1E, false}});
        EXPECT_TRUE(s.sent_input().empty()) << "keys of an ended session go nowhere";
    });
}

TEST_F(WindowHook, a_grab_refused_while_another_program_holds_the_keyboard_is_tried_again) {
    on_window_thread([] {
        pw::null::use_manual_clock(vd_base::Clock::now());
        {
            SessionScene s{with_system_keys()};
            auto& w = s.window();
            // Alt+Tab into the window: the window manager's switcher still holds the keyboard.
            pw::null::deactivate(s.hwnd());
            pw::null::hold_keyboard(true);
            pw::null::activate(s.hwnd());
            s.connect();
            EXPECT_FALSE(w.keyboard_hook.held());
            // The switcher lets go: the focus notice brings the grab.
            pw::null::hold_keyboard(false);
            s.pump();
            EXPECT_TRUE(w.keyboard_hook.held());
            keys(s, {{0x15B, true}, {0x15B, false}});
            EXPECT_EQ(s.sent_input(), (Strings{"kd MetaLeft", "ku MetaLeft"}));

            // Without a notice, the short timer tries again while the grab is wanted.
            pw::null::deactivate(s.hwnd());
            pw::null::hold_keyboard(true);
            pw::null::activate(s.hwnd());
            EXPECT_FALSE(w.keyboard_hook.held());
            pw::null::advance(1s);
            s.pump();
            EXPECT_FALSE(w.keyboard_hook.held()) << "still held by the other program";
            pw::null::hold_keyboard(false, false);
            pw::null::advance(1s);
            s.pump();
            EXPECT_TRUE(w.keyboard_hook.held());
            const std::string text = vd_viewer_test::read_log();
            const std::string line = "system shortcuts: keyboard hook: another program holds the keyboard\n";
            const auto first = text.find(line);
            ASSERT_NE(first, std::string::npos) << text;
            EXPECT_NE(text.find(line, first + 1), std::string::npos) << "once for each activation";
            EXPECT_EQ(text.find(line, text.find(line, first + 1) + 1), std::string::npos)
                << "the retries are not logged";
        }
        pw::null::use_real_clock();
    });
}

TEST_F(WindowHook, a_hook_that_cannot_be_installed_is_logged_and_the_window_goes_on) {
    on_window_thread([] {
        SessionScene s{with_system_keys()};
        auto other = vd_input_win::hook::install(s.hwnd(), [](const vd_input_win::hook::HookedKey&) { return false; });
        ASSERT_TRUE(other.has_value());
        s.connect();
        EXPECT_FALSE(s.window().keyboard_hook.held());
        keys(s, {{0x1E, true}, {0x1E, false}});
        EXPECT_EQ(s.sent_input(), (Strings{"kd KeyA", "ku KeyA"}));
        const std::string text = vd_viewer_test::read_log();
        EXPECT_NE(text.find("] system shortcuts: a keyboard hook is already installed on this thread\n"),
                  std::string::npos)
            << text;
    });
}

}  // namespace
