// Windows on their own threads over the null backend: opening, the ids,
// closing from the launcher's thread and from the window's own, raising a
// closed window, and starting in the background.

#include "fake_session.hpp"

#include "vd_viewer/win/session_window.hpp"

#include <vd_platform/win/window.hpp>
#include <vd_testsupport/temp_dir.hpp>

#include <gtest/gtest.h>

#include <cstdlib>
#include <future>

namespace {

using namespace vd_viewer::win;
using namespace vd_viewer_test;
using namespace std::chrono_literals;
using E = vd_session::SessionEvent;
namespace pw = vd_platform::win;

class Lifecycle : public ::testing::Test {
protected:
    // The log's folder follows LOCALAPPDATA, so a temporary one keeps the windows' lines out of
    // the person's own log.
    void SetUp() override {
        ::setenv("LOCALAPPDATA", logs_.path().c_str(), 1);
        pw::configure(pw::Backend::Null);
    }
    // Window threads report to transport and launcher, which are destroyed right after this, so
    // they must have ended first.
    void TearDown() override { EXPECT_TRUE(wait_for_window_threads(10s)); }

    Services services() { return Services{transport.starter(), audio::no_audio()}; }
    FakeTransport transport;
    Recorder launcher;

private:
    vd_testsupport::TempDir logs_{"vd-viewer-log"};
};

// Ids are counted per process, and other cases may have opened windows before. The threadsafe
// style starts the test program afresh for the statement, so counting begins at 1 there; the exit
// code carries the result back.
TEST_F(Lifecycle, TheFirstWindowOfAProcessHasIdOne) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            pw::configure(pw::Backend::Null);
            FakeTransport t;
            Recorder r;
            auto a = open_session_window("a", "a:7400", {}, r.callback(), Services{t.starter(), audio::no_audio()});
            auto b = open_session_window("b", "b:7400", {}, r.callback(), Services{t.starter(), audio::no_audio()});
            bool ok = a && b && a->id == 1 && b->id == 2;
            a->close();
            b->close();
            ok = wait_for_window_threads(10s) && ok;
            std::exit(ok ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
}

TEST_F(Lifecycle, CloseFromAnotherThreadEndsTheSessionWithinTwoSeconds) {
    auto window = open_session_window("studio", "studio:7400", {}, launcher.callback(), services());
    ASSERT_TRUE(window.has_value()) << window.error();
    EXPECT_NE(window->thread_id, current_thread_id());
    EXPECT_TRUE(window->shared->window_open.load());
    ASSERT_EQ(transport.starts(), 1u);

    const auto before = std::chrono::steady_clock::now();
    window->close();
    EXPECT_LT(std::chrono::steady_clock::now() - before, 2s);
    // Read without waiting: close() from another thread has to block until the window is gone, not
    // merely ask for it.
    EXPECT_FALSE(window->shared->window_open.load());
    EXPECT_TRUE(wait_for_window_threads(10s));
    EXPECT_TRUE(transport.last()->only_closed());
    EXPECT_EQ(launcher.of<SessionWindowEvent::Closed>().size(), 1u);

    // Again: nothing to do, and nothing reported twice.
    const auto again = std::chrono::steady_clock::now();
    window->close();
    EXPECT_LT(std::chrono::steady_clock::now() - again, 50ms);
    EXPECT_EQ(launcher.of<SessionWindowEvent::Closed>().size(), 1u);
    // Raising a window whose thread has ended posts nothing.
    EXPECT_FALSE(window->events.send({WindowEvent::Raise{}}));
    window->raise();
}

TEST_F(Lifecycle, CloseOnTheWindowsOwnThreadDestroysItAtOnce) {
    // The handle exists only once open_session_window has returned, but the callback that needs it
    // runs on the window's thread. The shared future carries it across, and would make the
    // callback wait if it came first.
    std::promise<SessionWindow> handle;
    auto shared_handle = handle.get_future().share();
    std::promise<bool> closed_inside;
    launcher.on_event = [&](const SessionWindowEvent& e) {
        if (std::holds_alternative<SessionWindowEvent::Ended>(e.kind)) {
            auto w = shared_handle.get();
            w.close();  // on the window thread: synchronous
            // Read inside the callback, before control is back in the window's message loop: a
            // close that was merely queued would still show the window open.
            closed_inside.set_value(!w.shared->window_open.load());
        }
    };
    auto window = open_session_window("studio", "studio:7400", {}, launcher.callback(), services());
    ASSERT_TRUE(window.has_value());
    handle.set_value(*window);
    transport.last()->emit(E::Ended{vd_session::SessionEnd::failed("x")});
    auto inside = closed_inside.get_future();
    // ASSERT, because get() below would block for good if the callback never ran.
    ASSERT_EQ(inside.wait_for(10s), std::future_status::ready);
    EXPECT_TRUE(inside.get());
    EXPECT_TRUE(wait_for_window_threads(10s));
    EXPECT_EQ(launcher.of<SessionWindowEvent::Closed>().size(), 1u);
}

TEST_F(Lifecycle, AWindowsThreadIsJoinedOnceItEnds) {
    // Waits out threads of earlier cases, which would otherwise be counted too.
    EXPECT_TRUE(wait_for_window_threads(10s));
    for (int i = 0; i < 4; ++i) {
        auto window = open_session_window("studio", "studio:7400", {}, launcher.callback(), services());
        ASSERT_TRUE(window.has_value());
        // This window and at most the one before it, still ending.
        EXPECT_LE(window_threads_kept(), 2u);
        // Returns once the window is closed, while its thread may still be finishing; that is why
        // the next round may count two.
        window->close();
    }
    EXPECT_TRUE(wait_for_window_threads(10s));
    // Having ended isn't enough: the count drops to zero only when no thread is left to join.
    EXPECT_EQ(window_threads_kept(), 0u);
}

TEST_F(Lifecycle, AWindowThatFailsToOpenLeavesNoThreadBehind) {
    EXPECT_TRUE(wait_for_window_threads(10s));
    // No X server there: each window's thread ends at once, as soon as it
    // could, before its opener has gone on.
    pw::configure(pw::Backend::X11, ":65000");
    // Twenty rounds give the race between a thread's end and its opener's bookkeeping a chance to
    // show.
    for (int i = 0; i < 20; ++i) {
        auto window = open_session_window("studio", "studio:7400", {}, launcher.callback(), services());
        ASSERT_FALSE(window.has_value());
        EXPECT_NE(window.error().find("can't open the X display"), std::string::npos) << window.error();
    }
    pw::configure(pw::Backend::Null);
    EXPECT_TRUE(wait_for_window_threads(10s));
    EXPECT_EQ(window_threads_kept(), 0u);
}

TEST_F(Lifecycle, BackgroundWindowsShowWithoutActivation) {
    for (bool background : {true, false}) {
        SCOPED_TRACE(background);
        if (background) ::setenv("VD_TEST_BACKGROUND", "", 1);
        else ::unsetenv("VD_TEST_BACKGROUND");
        auto window = open_session_window("studio", "studio:7400", {}, launcher.callback(), services());
        ASSERT_TRUE(window.has_value());
        // One comparison serves both passes: in the background the window must not be in front,
        // without the variable it must be.
        EXPECT_EQ(pw::get_foreground_window() == window->hwnd, !background);
        window->close();
        // The thread has to be gone before the next pass changes the environment, since setenv
        // must not run while another thread reads it.
        EXPECT_TRUE(wait_for_window_threads(10s));
    }
    ::unsetenv("VD_TEST_BACKGROUND");
}

TEST_F(Lifecycle, RaiseReachesTheWindow) {
    ::setenv("VD_TEST_BACKGROUND", "1", 1);
    // Opened in the background so that raising has something to change.
    auto window = open_session_window("studio", "studio:7400", {}, launcher.callback(), services());
    ::unsetenv("VD_TEST_BACKGROUND");
    ASSERT_TRUE(window.has_value());
    EXPECT_NE(pw::get_foreground_window(), window->hwnd);
    window->raise();
    // raise() acts through the window's own thread, so its effect comes later. Poll for up to 5 s
    // and leave the verdict to the check after the loop.
    const auto deadline = std::chrono::steady_clock::now() + 5s;
    while (pw::get_foreground_window() != window->hwnd && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(1ms);
    }
    EXPECT_EQ(pw::get_foreground_window(), window->hwnd);
    window->close();
}

}  // namespace
