// Choosing one of the host's displays and telling the host the view size,
// on the null backend with its manual clock.

#include "vd_viewer/win/displays.hpp"

#include "session_scene.hpp"

#include <vd_platform/win/null_backend.hpp>
#include <vd_platform/win/window.hpp>

#include <gtest/gtest.h>

#include <thread>

namespace {

using namespace vd_viewer::win;
using namespace std::chrono_literals;
namespace pw = vd_platform::win;
using vd_proto::signal::Feature;
using vd_proto::signal::Features;
using vd_proto::signal::SignalMessage;
using vd_session::SessionEvent;
using vd_viewer_test::SessionScene;
using Strings = std::vector<std::string>;

std::string view(std::uint32_t w, std::uint32_t h) { return SignalMessage{SignalMessage::View{w, h}}.to_json(); }
std::string display(std::uint32_t id) { return SignalMessage{SignalMessage::Display{id}}.to_json(); }

class Displays : public ::testing::Test {
protected:
    void SetUp() override { pw::configure(pw::Backend::Null); }
    void TearDown() override { pw::null::use_real_clock(); }
    template <typename F>
    static void on_window_thread(F body) {
        std::thread{body}.join();
    }
    static void features(SessionScene& s, bool with_view) {
        Features f;
        f.set(Feature::Displays);
        if (with_view) f.set(Feature::View);
        s.session_event({SessionEvent::Features{f}});
    }
    static void resize(SessionScene& s, int w, int h, vd_base::Duration then) {
        pw::set_window_size(s.hwnd(), w, h);
        pw::null::advance(then);
        s.pump();
    }
};

TEST_F(Displays, the_view_size_goes_out_with_the_features_and_300_ms_after_the_last_resize) {
    on_window_thread([] {
        pw::null::use_manual_clock(vd_base::Clock::now());
        SessionScene s;
        s.connect();
        features(s, true);
        EXPECT_EQ(s.sent(), (Strings{view(1280, 800)}));  // the screen below the 28-pixel bar

        resize(s, 1000, 700, 100ms);
        resize(s, 1100, 750, 100ms);
        resize(s, 1200, 778, 299ms);
        EXPECT_TRUE(s.sent().empty());
        pw::null::advance(1ms);
        s.pump();
        EXPECT_EQ(s.sent(), (Strings{view(1200, 750)}));

        // Back to the size already sent, and minimised and restored: no message.
        resize(s, 900, 600, 100ms);
        resize(s, 1200, 778, 300ms);
        pw::show_window(s.hwnd(), pw::Show::Minimize);
        pw::null::advance(300ms);
        pw::show_window(s.hwnd(), pw::Show::Restore);
        pw::null::advance(300ms);
        s.pump();
        EXPECT_TRUE(s.sent().empty());

        // A new session is told again, once it says it wants to know.
        resize(s, 1280, 828, 300ms);
        s.end();
        s.window().start_session();
        s.connect();
        EXPECT_TRUE(s.sent().empty());
        features(s, true);
        EXPECT_EQ(s.sent(), (Strings{view(1280, 800)}));
    });
}

TEST_F(Displays, a_host_without_view_is_never_told_the_size) {
    on_window_thread([] {
        pw::null::use_manual_clock(vd_base::Clock::now());
        SessionScene s;
        s.connect();
        features(s, false);
        resize(s, 1000, 700, 300ms);
        EXPECT_TRUE(s.sent().empty());
    });
}

TEST_F(Displays, choosing_another_display_asks_the_host_for_it_and_the_streamed_one_asks_nothing) {
    on_window_thread([] {
        SessionScene s;
        s.connect();
        s.session_event({SessionEvent::Displays{{{1, "Main", 1920, 1080, true}, {2, "Side", 1280, 1024, false}}, 1}});
        // From the bar's display item, through its menu.
        auto items = s.window().items();
        ASSERT_EQ(items.front().kind, item::display);
        pw::null::answer_next_menu(1001);
        pw::null::mouse(s.hwnd(), pw::WM_LBUTTONUP, {items.front().rect.left + 2, 5});
        s.pump();
        auto shown = pw::null::last_menu();
        ASSERT_TRUE(shown.has_value());
        ASSERT_EQ(shown->menu.items.size(), 2u);
        EXPECT_EQ(shown->menu.items[0].text, "Main  (1920 × 1080)");
        EXPECT_TRUE(shown->menu.items[0].checked);
        EXPECT_EQ(s.sent(), (Strings{display(2)}));
        EXPECT_EQ(s.window().displays.current(), 1u) << "the host's next list confirms the switch";

        displays::choose(s.window().displays, *s.window().shared, 0);  // streamed already
        displays::choose(s.window().displays, *s.window().shared, 2);  // the list changed under the menu
        EXPECT_TRUE(s.sent().empty());

        // A list whose current display is not in it still replaces the old one.
        s.session_event({SessionEvent::Displays{{{5, "TV", 3840, 2160, false}}, 9}});
        EXPECT_EQ(s.window().displays.list().size(), 1u);
        displays::choose(s.window().displays, *s.window().shared, 0);
        EXPECT_EQ(s.sent(), (Strings{display(5)}));
    });
}

}  // namespace
