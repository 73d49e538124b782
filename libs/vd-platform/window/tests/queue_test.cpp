// The queue rules and window calls on the null backend, where nothing but
// the layer itself is involved. Each test runs its windows on a thread of
// its own, as the program does, so no thread state leaks between tests.

#include "vd_platform/win/cursor.hpp"
#include "vd_platform/win/keys.hpp"
#include "vd_platform/win/menu.hpp"
#include "vd_platform/win/null_backend.hpp"
#include "vd_platform/win/paint.hpp"
#include "vd_platform/win/window.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <thread>
#include <vector>

namespace {

using namespace vd_platform::win;
using namespace std::chrono_literals;

// The parameters are kept as bare numbers. Where lparam is a pointer, as with WM_DPICHANGED, the
// test copies what it points to while the message is being handled.
struct Seen {
    Hwnd hwnd;
    std::uint32_t message;
    WParam wparam;
    LParam lparam;
};

// A window procedure that writes down what it gets and then behaves as the default.
struct Recorder {
    std::vector<Seen> seen;
    // Optional hook, run after the message is recorded and before the default handling, so a test
    // can act or look around in the middle of a delivery.
    std::function<void(Hwnd, std::uint32_t, WParam, LParam)> also;

    // The returned procedure holds a pointer to this recorder, so the recorder must stay in place
    // and outlive its window. The tests declare recorders ahead of the windows for that reason.
    WndProc proc() {
        return [this](Hwnd h, std::uint32_t m, WParam w, LParam l) -> LResult {
            seen.push_back(Seen{h, m, w, l});
            if (also) also(h, m, w, l);
            return def_window_proc(h, m, w, l);
        };
    }
    // An empty list means no filtering. Order of arrival and duplicates are kept, so a result can
    // be compared with an exact sequence.
    std::vector<std::uint32_t> messages(std::initializer_list<std::uint32_t> only = {}) const {
        std::vector<std::uint32_t> out;
        for (auto& s : seen) {
            if (only.size() == 0 || std::find(only.begin(), only.end(), s.message) != only.end()) out.push_back(s.message);
        }
        return out;
    }
};

// Empties the queue of the calling thread and returns without blocking. A quit message is taken
// out but not dispatched, and does not end the loop.
void pump() {
    Msg m;
    while (peek_message(m)) {
        if (m.message != WM_QUIT) dispatch_message(m);
    }
}

// Runs the body on a fresh thread, as a window thread of its own.
template <typename F>
void on_window_thread(F body) {
    std::thread t{body};
    // Waiting here keeps everything the body captured by reference alive until the thread is done.
    t.join();
}

// The backend is chosen before a test creates its windows. The clock and the DPI are set on a
// window thread but put back from the main one, because they are not thread state and would carry
// over into the next test.
class NullWindows : public ::testing::Test {
protected:
    void SetUp() override { configure(Backend::Null); }
    void TearDown() override {
        null::use_real_clock();
        null::set_dpi(96);
    }

    // A failed creation is reported and gives an empty handle, so the test goes on to its own
    // checks instead of throwing. The recorder is taken by reference because the window procedure
    // keeps pointing at it.
    static Hwnd top(Recorder& r, Rect rect = Rect{0, 0, 400, 300}) {
        auto h = create_window(WindowSpec{{}, "test", "vd-test", rect, false, 0, r.proc()});
        EXPECT_TRUE(h.has_value());
        return h.value_or(Hwnd{});
    }
    // The rectangle is in the coordinates of the parent's client area, as the capture test below
    // shows with its numbers.
    static Hwnd child(Recorder& r, Hwnd parent, Rect rect, int id = 0) {
        auto h = create_window(WindowSpec{parent, {}, {}, rect, true, id, r.proc()});
        EXPECT_TRUE(h.has_value());
        return h.value_or(Hwnd{});
    }
};

// Four threads post 250 messages apiece. How the senders interleave is left open; what must hold
// is that the messages of one sender arrive in the order it posted them.
TEST_F(NullWindows, posts_from_other_threads_wake_the_window_thread_and_keep_their_order) {
    on_window_thread([] {
        Recorder r;
        Hwnd w = top(r);
        constexpr int senders = 4;
        constexpr int each = 250;
        std::vector<std::thread> threads;
        for (int s = 0; s < senders; ++s) {
            threads.emplace_back([w, s] {
                // Sender and sequence number share one value: message 7 of sender 2 is 2007, taken
                // apart again below by / and % 1000.
                for (int i = 0; i < each; ++i) EXPECT_TRUE(post_message(w, WM_APP + 1, static_cast<WParam>(s * 1000 + i)));
            });
        }
        std::vector<int> next(senders, 0);
        int received = 0;
        Msg m;
        // The count is tested first, because get_message would block for good once the last
        // message has been taken.
        while (received < senders * each && get_message(m)) {
            if (m.message != WM_APP + 1) continue;
            int s = static_cast<int>(m.wparam / 1000);
            // next holds the number expected from a sender, so a lost, doubled or reordered
            // message shows up as a mismatch.
            EXPECT_EQ(static_cast<int>(m.wparam % 1000), next[static_cast<std::size_t>(s)]);
            ++next[static_cast<std::size_t>(s)];
            ++received;
        }
        for (auto& t : threads) t.join();
        EXPECT_EQ(received, senders * each);
        destroy_window(w);
    });
}

TEST_F(NullWindows, a_post_to_a_closed_window_fails_and_one_already_queued_is_dropped) {
    on_window_thread([] {
        Recorder ra, rb;
        Hwnd a = top(ra);
        Hwnd b = top(rb);
        // Accepted while the window still lives. The message is in the queue when the window goes,
        // which is the case the check after pump is about.
        EXPECT_TRUE(post_message(a, WM_APP + 1));
        EXPECT_TRUE(destroy_window(a));
        EXPECT_FALSE(is_window(a));
        EXPECT_FALSE(post_message(a, WM_APP + 2));
        // Starts as true so that the check proves the other thread wrote its answer.
        bool from_elsewhere = true;
        std::thread([&] { from_elsewhere = post_message(a, WM_APP + 2); }).join();
        EXPECT_FALSE(from_elsewhere);
        // A handle that has already been destroyed is refused, not destroyed twice.
        EXPECT_FALSE(destroy_window(a));
        // The second window shares the thread and its queue, so this shows that dropping the
        // messages of a closed window leaves those of its neighbour alone.
        EXPECT_TRUE(post_message(b, WM_APP + 3));
        pump();
        EXPECT_EQ(ra.messages({WM_APP + 1, WM_APP + 2}), std::vector<std::uint32_t>{});
        EXPECT_EQ(rb.messages({WM_APP + 3}), std::vector<std::uint32_t>{WM_APP + 3});
        // WM_CLOSE posted from another thread closes the window on its own thread.
        std::thread([&] { post_message(b, WM_CLOSE); }).join();
        // The post alone closes nothing: the window goes when its own thread dispatches WM_CLOSE
        // and the default handling destroys it.
        pump();
        EXPECT_FALSE(is_window(b));
        EXPECT_EQ(rb.messages({WM_DESTROY}), std::vector<std::uint32_t>{WM_DESTROY});
    });
}

TEST_F(NullWindows, paint_and_timer_messages_come_only_when_nothing_else_waits) {
    on_window_thread([] {
        // With a clock that stands still, the 0 ms timer is due from the start, so its place at
        // the end of the order comes from its rank and not from elapsed time.
        null::use_manual_clock(vd_base::Instant{});
        Recorder r;
        Hwnd w = top(r);
        show_window(w, Show::Show);
        // The timer and the repaint are requested first on purpose, although they are expected
        // last.
        set_timer(w, 7, 0ms);
        invalidate_rect(w);
        for (int i = 0; i < 3; ++i) post_message(w, WM_APP + 1);
        null::key(w, 0x1E, true);
        post_quit_message(3);
        std::vector<std::uint32_t> order;
        Msg m;
        while (peek_message(m)) {
            // Records what the queue hands out, unlike Recorder, which also sees messages sent
            // directly to the procedure. That is why nothing from creating or showing the window
            // is expected in the list.
            order.push_back(m.message);
            if (m.message == WM_QUIT) EXPECT_EQ(m.wparam, 3u);
            else dispatch_message(m);
        }
        // Posted messages go first, then input, then the quit request, then painting, then timers.
        EXPECT_EQ(order, (std::vector<std::uint32_t>{WM_APP + 1, WM_APP + 1, WM_APP + 1, WM_KEYDOWN, WM_QUIT, WM_PAINT,
                                                     WM_TIMER}));
        destroy_window(w);
    });
}

TEST_F(NullWindows, timers_are_one_shot_by_id_and_wake_a_waiting_thread) {
    on_window_thread([] {
        null::use_manual_clock(vd_base::Instant{});
        Recorder r;
        Hwnd w = top(r);
        // Gives the ids of the timers fired since the last call and clears the record, so the
        // expectations below do not add up.
        auto timers = [&] {
            pump();
            std::vector<WParam> ids;
            for (auto& s : r.seen) {
                if (s.message == WM_TIMER) ids.push_back(s.wparam);
            }
            r.seen.clear();
            return ids;
        };
        set_timer(w, 1, 300ms);
        set_timer(w, 2, 100ms);
        set_timer(w, 3, 50ms);
        // Killed before it is due, so id 3 must be missing when the clock passes 50 ms.
        EXPECT_TRUE(kill_timer(w, 3));
        // The clock is at 100 ms: timer 2 is due, timer 1 is not until 300 ms.
        null::advance(100ms);
        EXPECT_EQ(timers(), std::vector<WParam>{2});
        set_timer(w, 1, 300ms);  // replaces the pending one: due at 400 ms now
        // Now 350 ms, past the 300 ms first set for timer 1. Silence here shows that setting the
        // id again replaced the old time instead of adding a second timer.
        null::advance(250ms);
        EXPECT_EQ(timers(), std::vector<WParam>{});
        null::advance(50ms);
        EXPECT_EQ(timers(), std::vector<WParam>{1});
        // Ten more seconds bring nothing, so a timer does not repeat by itself.
        null::advance(10s);
        EXPECT_EQ(timers(), std::vector<WParam>{});
        // Firing used the timer up, so there is nothing left to kill.
        EXPECT_FALSE(kill_timer(w, 1));

        set_timer(w, 4, 50ms);
        std::thread clock{[] {
            std::this_thread::sleep_for(20ms);  // let the window thread block first
            null::advance(50ms);
        }};
        Msg m;
        // Blocks with an empty queue and a clock that stands still. Only the advance made by the
        // other thread can bring the timer due, and it has to wake this wait as well.
        ASSERT_TRUE(get_message(m));
        EXPECT_EQ(m.message, WM_TIMER);
        EXPECT_EQ(m.wparam, 4u);
        clock.join();
        destroy_window(w);
    });
}

TEST_F(NullWindows, size_show_and_destroy_are_delivered_at_once_and_only_on_the_owning_thread) {
    on_window_thread([] {
        Recorder rt, rc;
        Hwnd t = top(rt);
        // The child is 400 wide and 300 - 28 = 272 high; the move below changes both to 200 and
        // 128 - 28 = 100.
        Hwnd c = child(rc, t, Rect{0, 28, 400, 300});
        EXPECT_TRUE(move_window(c, Rect{0, 28, 200, 128}));
        ASSERT_FALSE(rc.seen.empty());
        // There is no pump between the call and this check: WM_SIZE has reached the procedure
        // before move_window returns, and it carries the new client size.
        EXPECT_EQ(rc.seen.back().message, WM_SIZE);
        EXPECT_EQ(x_from_lparam(rc.seen.back().lparam), 200);
        EXPECT_EQ(y_from_lparam(rc.seen.back().lparam), 100);
        // The client rectangle starts at 0, 0 whatever the position in the parent.
        EXPECT_EQ(get_client_rect(c), (Rect{0, 0, 200, 100}));
        EXPECT_TRUE(show_window(c, Show::Hide));
        EXPECT_EQ(rc.seen.back().message, WM_SHOWWINDOW);
        EXPECT_FALSE(is_window_visible(c));

        // Both start at the value that would mean success, so the checks show that the calls from
        // the other thread really returned a refusal.
        bool moved_elsewhere = true;
        LResult sent_elsewhere = 1;
        std::thread([&] {
            moved_elsewhere = move_window(c, Rect{0, 0, 10, 10});
            sent_elsewhere = send_message(c, WM_APP + 9, 0, 0);
        }).join();
        EXPECT_FALSE(moved_elsewhere);
        EXPECT_EQ(sent_elsewhere, 0);
        // The refused send must not be queued for later either.
        EXPECT_EQ(rc.messages({WM_APP + 9}), std::vector<std::uint32_t>{});

        bool child_alive_in_parent_destroy = false;
        std::vector<Hwnd> destroyed;
        rt.also = [&](Hwnd h, std::uint32_t m, WParam, LParam) {
            if (m != WM_DESTROY) return;
            destroyed.push_back(h);
            // Asked from inside the parent's WM_DESTROY, the moment at which a handler may still
            // want to use its children.
            child_alive_in_parent_destroy = is_window(c);
        };
        rc.also = [&](Hwnd h, std::uint32_t m, WParam, LParam) {
            if (m == WM_DESTROY) destroyed.push_back(h);
        };
        // The window manager's close button: WM_CLOSE, which the default handling turns into destruction.
        null::close(t);
        pump();
        // The parent hears of its destruction before the child does, and both handles are dead
        // afterwards.
        EXPECT_EQ(destroyed, (std::vector<Hwnd>{t, c}));
        EXPECT_TRUE(child_alive_in_parent_destroy);
        EXPECT_FALSE(is_window(t));
        EXPECT_FALSE(is_window(c));
    });
}

TEST_F(NullWindows, activation_restores_the_focus_and_is_seen_from_every_thread) {
    on_window_thread([] {
        Recorder r;  // one for both windows, so the order between them shows
        Hwnd t = top(r);
        Hwnd c = child(r, t, Rect{0, 0, 100, 100});
        r.also = [&](Hwnd h, std::uint32_t m, WParam w, LParam) {
            // Moves the focus from within the activation itself, as a main window does that hands
            // the keyboard to a child. WM_ACTIVATE also comes on losing activation, hence the test
            // of the low word.
            if (h == t && m == WM_ACTIVATE && loword(w) != WA_INACTIVE) set_focus(c);
        };
        // Asks from a fresh thread with no windows, to show that the foreground window is shared
        // between threads.
        auto foreground_elsewhere = [] {
            Hwnd h;
            std::thread([&] { h = get_foreground_window(); }).join();
            return h;
        };
        // Takes the focus messages recorded so far and clears the record. It does not pump, so the
        // checks below also show that these messages are delivered directly.
        auto focus_messages = [&] {
            std::vector<std::pair<Hwnd, std::uint32_t>> out;
            for (auto& s : r.seen) {
                if (s.message == WM_ACTIVATE || s.message == WM_SETFOCUS || s.message == WM_KILLFOCUS) {
                    out.emplace_back(s.hwnd, s.message);
                }
            }
            r.seen.clear();
            return out;
        };
        using P = std::vector<std::pair<Hwnd, std::uint32_t>>;

        null::activate(t);
        // The top window gets no WM_SETFOCUS, because its handler has already given the focus to
        // the child, and the child gets it once.
        EXPECT_EQ(focus_messages(), (P{{t, WM_ACTIVATE}, {c, WM_SETFOCUS}}));
        EXPECT_EQ(get_focus(), c);
        EXPECT_EQ(foreground_elsewhere(), t);

        null::deactivate(t);
        // The deactivation is announced first, then the child loses the focus. After that there is
        // neither a focus nor a foreground window.
        EXPECT_EQ(focus_messages(), (P{{t, WM_ACTIVATE}, {c, WM_KILLFOCUS}}));
        EXPECT_EQ(foreground_elsewhere(), Hwnd{});
        EXPECT_EQ(get_focus(), Hwnd{});

        // Reactivated without the handler moving the focus: it returns to the child.
        r.also = nullptr;
        null::activate(t);
        EXPECT_EQ(focus_messages(), (P{{t, WM_ACTIVATE}, {c, WM_SETFOCUS}}));
        set_focus(t);
        // The old holder is told before the new one.
        EXPECT_EQ(focus_messages(), (P{{c, WM_KILLFOCUS}, {t, WM_SETFOCUS}}));
        destroy_window(t);
        // Destroying the foreground window must not leave its dead handle behind.
        EXPECT_EQ(get_foreground_window(), Hwnd{});
    });
}

TEST_F(NullWindows, keys_reach_the_focus_as_windows_key_messages_after_the_grab_filter) {
    on_window_thread([] {
        Recorder rt, rc;
        Hwnd t = top(rt);
        Hwnd c = child(rc, t, Rect{0, 0, 100, 100});
        null::activate(t);
        set_focus(c);
        // Collects what the child received. By the Windows numbering this range also takes in the
        // character messages, so the exact counts below show that none are made.
        auto keys = [&] {
            pump();
            std::vector<Seen> out;
            for (auto& s : rc.seen) {
                if (s.message >= WM_KEYDOWN && s.message <= WM_SYSKEYUP) out.push_back(s);
            }
            rc.seen.clear();
            return out;
        };

        // The key goes in at the top window but comes out at the child, which has the focus.
        null::key(t, 0x1E, true);
        null::key(t, 0x1E, true);  // auto-repeat: another press only
        null::key(t, 0x1E, false);
        auto a = keys();
        ASSERT_EQ(a.size(), 3u);
        EXPECT_EQ(a[0].message, WM_KEYDOWN);
        EXPECT_EQ(a[0].wparam, WParam{'A'});
        EXPECT_EQ(scan_from_lparam(a[0].lparam), 0x1E);
        // The repeat bit tells whether the key was already down: clear on the first press, set on
        // the second.
        EXPECT_FALSE(a[0].lparam & KEY_REPEAT_BIT);
        EXPECT_TRUE(a[1].lparam & KEY_REPEAT_BIT);
        EXPECT_EQ(a[2].message, WM_KEYUP);
        EXPECT_TRUE(a[2].lparam & KEY_UP_BIT);

        null::key(t, 0x38, true);   // Alt
        null::key(t, 0x3E, true);   // F4 with Alt held
        null::key(t, 0x3E, false);
        null::key(t, 0x38, false);
        null::key(t, 0x14D, true);  // Right arrow, an extended key
        null::key(t, 0x137, true);  // Print Screen: only its release reaches a window
        null::key(t, 0x137, false);
        auto b = keys();
        // Seven key events give six messages, because the press of Print Screen is swallowed.
        ASSERT_EQ(b.size(), 6u);
        // Alt turns its own press, and that of a key pressed while it is held, into the SYS
        // variant. Once it is released the arrow is an ordinary key again.
        EXPECT_EQ(b[0].message, WM_SYSKEYDOWN);
        EXPECT_EQ(b[1].message, WM_SYSKEYDOWN);
        EXPECT_TRUE(b[1].lparam & KEY_ALT_BIT);
        EXPECT_EQ(b[3].message, WM_SYSKEYUP);
        EXPECT_EQ(b[4].message, WM_KEYDOWN);
        EXPECT_EQ(scan_from_lparam(b[4].lparam), 0x14D);
        EXPECT_TRUE(b[4].lparam & KEY_EXTENDED_BIT);
        EXPECT_EQ(b[5].message, WM_KEYUP);
        EXPECT_EQ(b[5].wparam, WParam{VK_SNAPSHOT});

        std::vector<RawKey> filtered;
        {
            // The filter sees a key before the window does, and returning true keeps it from the
            // window. It writes into filtered, which is declared outside the block so that it
            // outlives the grab.
            auto grab = KeyboardGrab::start(t, [&](const RawKey& k) {
                filtered.push_back(k);
                return k.scan == 0x13;  // takes R
            });
            ASSERT_TRUE(grab.has_value());
            // One grab per thread: the second attempt fails with a message and leaves the first
            // working, as the counts below confirm.
            auto second = KeyboardGrab::start(t, [](const RawKey&) { return true; });
            ASSERT_FALSE(second.has_value());
            EXPECT_EQ(second.error(), "a keyboard grab is already held on this thread");
            null::key(t, 0x11D, true);  // right Ctrl
            null::key(t, 0x13, true);
            null::key(t, 0x13, false);
            null::key(t, 0x11D, false);
            auto c1 = keys();
            // Four events went in. The filter saw all of them, but the press and release of R
            // stopped there, leaving right Ctrl down and up.
            ASSERT_EQ(c1.size(), 2u);
            EXPECT_EQ(scan_from_lparam(c1[0].lparam), 0x11D);
            EXPECT_EQ(c1[0].wparam, WParam{VK_CONTROL});
            ASSERT_EQ(filtered.size(), 4u);
            // The filter is told the side, VK_RCONTROL, while the window message carries the plain
            // VK_CONTROL and tells the side by the extended scan code.
            EXPECT_EQ(filtered[0].vk, VK_RCONTROL);
            EXPECT_EQ(filtered[1].scan, 0x13);
            EXPECT_TRUE(filtered[1].down);
            EXPECT_FALSE(filtered[2].down);
        }
        // The grab ended with its block, so R reaches the window again and the filter is no longer
        // called.
        null::key(t, 0x13, true);
        auto d = keys();
        ASSERT_EQ(d.size(), 1u);
        EXPECT_EQ(d[0].wparam, WParam{'R'});
        EXPECT_EQ(filtered.size(), 4u);
        destroy_window(t);
    });
}

TEST_F(NullWindows, the_button_click_is_a_command_to_its_parent_and_the_capture_follows_the_pointer) {
    on_window_thread([] {
        Recorder rt, rs;
        Hwnd t = top(rt);
        Hwnd screen = child(rs, t, Rect{0, 50, 400, 300});
        // The button covers x 140 to 260 and y 10 to 42 of the parent. Mouse points below are
        // relative to the window named in the call.
        auto button = create_button(t, "Reconnect", 100, Rect{140, 10, 260, 42});
        ASSERT_TRUE(button.has_value());
        show_window(*button, Show::Show);
        auto commands = [&] {
            pump();
            std::vector<Seen> out;
            for (auto& s : rt.seen) {
                if (s.message == WM_COMMAND) out.push_back(s);
            }
            rt.seen.clear();
            return out;
        };

        null::mouse(*button, WM_LBUTTONDOWN, Point{5, 5}, MK_LBUTTON);
        null::mouse(*button, WM_LBUTTONUP, Point{6, 5});
        auto clicked = commands();
        ASSERT_EQ(clicked.size(), 1u);
        // A click arrives as the control id in the low word, the notification in the high word and
        // the button's handle in lparam.
        EXPECT_EQ(loword(clicked[0].wparam), 100u);
        EXPECT_EQ(hiword(clicked[0].wparam), BN_CLICKED);
        EXPECT_EQ(clicked[0].lparam, static_cast<LParam>(button->id));

        // Pressed on the button, released elsewhere: the capture brings the
        // release to the button, outside it, and nothing is clicked.
        null::mouse(*button, WM_LBUTTONDOWN, Point{5, 5}, MK_LBUTTON);
        pump();
        EXPECT_EQ(get_capture(), *button);
        null::mouse(screen, WM_LBUTTONUP, Point{10, 10});
        EXPECT_EQ(commands().size(), 0u);
        // The release ended the capture even though no click came of it.
        EXPECT_EQ(get_capture(), Hwnd{});

        set_capture(screen);
        // The point 0, 0 of the button is 140, 10 in the parent. The capturing child starts at 0,
        // 50 there, so it is told 140, 10 - 50 = -40: outside its own area, and negative.
        null::mouse(*button, WM_MOUSEMOVE, Point{0, 0});
        pump();
        auto moves = std::find_if(rs.seen.begin(), rs.seen.end(), [](auto& s) { return s.message == WM_MOUSEMOVE; });
        ASSERT_NE(moves, rs.seen.end());
        EXPECT_EQ(x_from_lparam(moves->lparam), 140);
        EXPECT_EQ(y_from_lparam(moves->lparam), -40);
        EXPECT_TRUE(release_capture());
        // Letting go is announced at once, without a pump.
        EXPECT_EQ(rs.seen.back().message, WM_CAPTURECHANGED);
        destroy_window(t);
    });
}

TEST_F(NullWindows, a_dpi_change_is_announced_with_a_scaled_rectangle) {
    on_window_thread([] {
        Recorder r;
        Hwnd t = top(r, Rect{0, 0, 1280, 828});
        EXPECT_EQ(get_dpi_for_window(t), 96);
        Rect suggested;
        r.also = [&](Hwnd, std::uint32_t m, WParam, LParam l) {
            // The rectangle is copied here because the pointer is meant for use while the message
            // is handled, not later from the record.
            if (m == WM_DPICHANGED) suggested = *reinterpret_cast<const Rect*>(l);
        };
        null::set_dpi(144);
        pump();
        auto changed = r.messages({WM_DPICHANGED});
        ASSERT_EQ(changed.size(), 1u);
        auto it = std::find_if(r.seen.begin(), r.seen.end(), [](auto& s) { return s.message == WM_DPICHANGED; });
        EXPECT_EQ(loword(it->wparam), 144u);
        // 144 / 96 is 1.5, so 1280 by 828 becomes 1920 by 1242.
        EXPECT_EQ(suggested.width(), 1920);
        EXPECT_EQ(suggested.height(), 1242);
        EXPECT_EQ(get_dpi_for_window(t), 144);
        destroy_window(t);
    });
}

// Ink: pixels that differ from the black background, within a box.
struct Ink {
    // The edges start beyond what an image can hold, so the first pixel sets all four. Without ink
    // the box stays inside out, which is why the tests look at count before they use an edge.
    int left = 1 << 30, top = 1 << 30, right = -1, bottom = -1;
    int count = 0;
};

Ink ink(const null::Image& img, Rect box) {
    Ink k;
    for (int y = box.top; y < box.bottom; ++y) {
        for (int x = box.left; x < box.right; ++x) {
            // The top byte is masked off, so that alpha alone does not count as ink.
            if ((img.at(x, y) & 0xFFFFFF) == 0) continue;
            ++k.count;
            k.left = std::min(k.left, x);
            // Right and bottom are exclusive, as in Rect, hence the + 1.
            k.right = std::max(k.right, x + 1);
            k.top = std::min(k.top, y);
            k.bottom = std::max(k.bottom, y + 1);
        }
    }
    return k;
}

TEST_F(NullWindows, text_is_centred_wrapped_and_ends_in_an_ellipsis_when_it_does_not_fit) {
    on_window_thread([] {
        Recorder r;
        Hwnd t = top(r, Rect{0, 0, 600, 400});
        const Font font{"Segoe UI", 16, 400};
        const Rgb white{255, 255, 255};
        const Rect centred{0, 0, 600, 100};
        const Rect wrapped{0, 100, 200, 300};
        const Rect ellipsis{300, 150, 400, 180};
        const Rect clipped{300, 250, 400, 280};
        // Forty W are far wider than the 100 pixels of the boxes they go into, so one text serves
        // for both clipping and ellipsis.
        const std::string wide(40, 'W');
        // All drawing is done in the hook, and the Paint object is gone before the default
        // handling gets the same message.
        r.also = [&](Hwnd h, std::uint32_t m, WParam, LParam) {
            if (m != WM_PAINT) return;
            Paint p{h};
            // The black ground is what ink() measures against.
            p.fill_rect(p.client(), Rgb{0, 0, 0});
            p.draw_text("Connecting", centred, font, white, DT_CENTER | DT_VCENTER | DT_SINGLELINE);
            p.draw_text("The connection to the computer was lost and is being tried again", wrapped, font, white,
                        DT_CENTER | DT_WORDBREAK);
            p.draw_text(wide, ellipsis, font, white, DT_SINGLELINE | DT_VCENTER | DT_END_ELLIPSIS);
            p.draw_text(wide, clipped, font, white, DT_SINGLELINE | DT_VCENTER);
        };
        show_window(t, Show::Show);
        pump();
        auto img = null::snapshot(t);

        Ink c = ink(img, Rect{0, 0, 600, 100});
        ASSERT_GT(c.count, 0);
        EXPECT_NEAR((c.left + c.right) / 2.0, 300, 3);
        // The vertical tolerance is wider because the glyphs do not fill the line box evenly above
        // and below.
        EXPECT_NEAR((c.top + c.bottom) / 2.0, 50, 6);

        TextExtent line = measure_text("The", font);
        // Searches 100 pixels further right than the text may go, so an overflow would be found,
        // yet stops short of the boxes that start at x 300.
        Ink w = ink(img, Rect{0, 100, 300, 400});
        ASSERT_GT(w.count, 0);
        EXPECT_LE(w.right, 200);
        EXPECT_GT(w.bottom - w.top, 2 * line.height);  // three lines or more

        // A run of W fills its box to the right edge when clipped; with the
        // ellipsis the last glyphs are dots on the baseline, so the upper
        // half of the last few columns stays dark.
        auto upper_right = [&](Rect box) {
            int mid = (box.top + box.bottom) / 2;
            // For the clipped box this is x 394 to 400 and y 250 to 264, with both ends exclusive
            // on the far side.
            return ink(img, Rect{box.right - 6, box.top, box.right, mid - 1}).count;
        };
        EXPECT_GT(upper_right(clipped), 0);
        EXPECT_EQ(upper_right(ellipsis), 0);
        EXPECT_GT(ink(img, ellipsis).count, 0);

        // The requested face is asked of fontconfig, which names the nearest one it has.
        EXPECT_EQ(matched_face("DejaVu Sans"), "DejaVu Sans");
        std::string nearest = matched_face("Segoe Fluent Icons");
        EXPECT_FALSE(nearest.empty());
        // Shows that the answer is the face really used and not the requested name handed back.
        EXPECT_NE(nearest, "Segoe Fluent Icons");
        destroy_window(t);
    });
}

TEST_F(NullWindows, a_popup_menu_on_the_null_backend_is_kept_as_data_and_answers_as_told) {
    on_window_thread([] {
        Recorder r;
        Hwnd t = top(r);
        Menu menu;
        menu.append(500, "Send my microphone", true);
        menu.append_separator();
        menu.append(0, "Grayed line", false, true);
        // The answer is laid down beforehand because track_popup_menu does not return until the
        // menu has been answered.
        null::answer_next_menu(500);
        EXPECT_TRUE(track_popup_menu(menu, Point{10, 40}, t));
        pump();
        auto shown = null::last_menu();
        ASSERT_TRUE(shown.has_value());
        EXPECT_EQ(shown->menu, menu);
        EXPECT_EQ(shown->at, (Point{10, 40}));
        auto commands = r.messages({WM_COMMAND});
        // The chosen item reaches the owner as a single WM_COMMAND.
        ASSERT_EQ(commands.size(), 1u);
        // The prepared answer was good for one menu, so the same call now reports that nothing was
        // chosen.
        EXPECT_FALSE(track_popup_menu(menu, Point{10, 40}, t));  // dismissed: no answer given
        destroy_window(t);
    });
}

TEST_F(NullWindows, cursors_are_made_from_pixels_and_shown_over_the_pointer_window) {
    on_window_thread([] {
        // 256 opaque black pixels, with alpha in the top byte.
        std::vector<std::uint32_t> pixels(16 * 16, 0xFF000000u);
        auto made = create_cursor(16, 16, 3, 4, pixels);
        ASSERT_TRUE(made.has_value());
        auto h = create_window(WindowSpec{{}, "test", "vd-test", Rect{0, 0, 100, 100}, false, 0,
                                          [&](Hwnd w, std::uint32_t m, WParam wp, LParam lp) -> LResult {
                                              // Other messages take the default path. Returning 1
                                              // says that the cursor has been set, which keeps the
                                              // default handling from choosing one.
                                              if (m != WM_SETCURSOR) return def_window_proc(w, m, wp, lp);
                                              set_cursor(*made);
                                              return 1;
                                          }});
        ASSERT_TRUE(h.has_value());
        Hwnd t = *h;
        null::mouse(t, WM_MOUSEMOVE, Point{10, 10});
        // set_cursor returns the cursor it replaces, which proves that the mouse move ran the
        // handler. It also takes the made cursor out of use before it is destroyed.
        EXPECT_EQ(set_cursor(arrow_cursor()), *made);
        EXPECT_TRUE(destroy_cursor(*made));
        // A second destruction is refused, and so is that of the built-in arrow, which callers do
        // not own.
        EXPECT_FALSE(destroy_cursor(*made));
        EXPECT_FALSE(destroy_cursor(arrow_cursor()));
        destroy_window(t);
    });
}

}  // namespace
