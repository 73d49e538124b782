// Opening a session window on its own thread, the thread's start-up and
// message loop, and closing and raising it from the launcher.

#include "vd_viewer/win/window.hpp"

#include "vd_viewer/log.hpp"

#include <vd_base/thread.hpp>
#include <vd_session/viewer.hpp>
#include <vd_platform/win/paint.hpp>
#include <vd_platform/win/window.hpp>

#include <sys/syscall.h>
#include <unistd.h>

#include <cstdlib>
#include <condition_variable>
#include <functional>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

namespace vd_viewer::win {

namespace pw = vd_platform::win;

namespace {

// Ids start at 1 and are not handed out twice; WindowThreads keys its map by them and the window's
// callbacks report them.
std::atomic<std::uint64_t> next_window_id{1};

// The window threads. Each is joined once its body has returned: at the next
// window's opening or when the program waits for them, so a long-lived
// launcher keeps no more threads than it has windows (and one ending).
class WindowThreads {
public:
    // Started under the lock, so the thread is kept before its `ended` can
    // come: a window that fails at once would otherwise be reported ended
    // before it was kept, and never joined.
    void spawn(std::uint64_t id, std::function<void()> body) {
        // Has to come before the lock: reap takes the same mutex, which is not recursive.
        reap();
        std::lock_guard lock{mutex_};
        // If the thread can't be created this throws before anything is stored, and
        // open_session_window turns the std::system_error into an error text.
        running_.emplace(id, vd_base::spawn_thread("vd-session-window", std::move(body)));
    }
    // Called by a window thread as the last thing it does.
    void ended(std::uint64_t id) {
        std::lock_guard lock{mutex_};
        // The id is only noted here, because a thread cannot join itself; a later reap does the
        // join.
        ended_.push_back(id);
        changed_.notify_all();
    }
    // Joins every thread whose body has returned.
    void reap() {
        // Finished threads are moved out under the lock and joined after it is released, so a
        // thread still on its way out doesn't hold up others that want to open or end a window.
        std::vector<std::thread> done;
        {
            std::lock_guard lock{mutex_};
            for (auto id : std::exchange(ended_, {})) {
                auto it = running_.find(id);
                if (it == running_.end()) continue;
                done.push_back(std::move(it->second));
                running_.erase(it);
            }
        }
        for (auto& t : done) {
            if (t.joinable()) t.join();
        }
    }
    // Returns true once no window thread is left and false when the bound runs out first. A zero
    // bound still reaps what has already ended.
    bool wait_all(std::chrono::milliseconds bound) {
        const auto deadline = std::chrono::steady_clock::now() + bound;
        for (;;) {
            reap();
            std::unique_lock lock{mutex_};
            if (running_.empty()) return true;
            // A new id in ended_ wakes the wait, and the next turn reaps it. The predicate also
            // catches an id added between reap and the lock above.
            if (!changed_.wait_until(lock, deadline, [&] { return !ended_.empty(); })) return false;
        }
    }
    std::size_t kept() {
        std::lock_guard lock{mutex_};
        return running_.size();
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    std::map<std::uint64_t, std::thread> running_;
    std::vector<std::uint64_t> ended_;
};

// Never destroyed: a thread still running when the program leaves (its wait
// ran out) must not meet a destroyed registry or a joinable std::thread's end.
WindowThreads& window_threads() {
    static auto* t = new WindowThreads;
    return *t;
}

// The program's icon, drawn: a display in the accent colour.
std::vector<pw::IconImage> app_icon() {
    std::vector<pw::IconImage> sizes;
    for (int n : {32, 64}) {
        pw::ImageCanvas c{n, n};
        // The shapes are laid out on a 32-unit grid: at 64 pixels u is 2, so the outer rectangle
        // runs from 6 to 58 across.
        const int u = n / 32;
        c.fill_rect(pw::Rect{3 * u, 5 * u, 29 * u, 22 * u}, colour::accent);
        c.fill_rect(pw::Rect{5 * u, 7 * u, 27 * u, 20 * u}, colour::bar);
        c.fill_rect(pw::Rect{14 * u, 22 * u, 18 * u, 26 * u}, colour::accent);
        c.fill_rect(pw::Rect{9 * u, 26 * u, 23 * u, 28 * u}, colour::accent);
        sizes.push_back(pw::IconImage{n, n, c.argb()});
    }
    return sizes;
}

}  // namespace

// The session thread owns its sink; the window's is a plain record.
class OwnedSink final : public vd_session::EventSink {
public:
    explicit OwnedSink(WindowSink sink) : sink_(std::move(sink)) {}
    void on_session_event(vd_session::SessionEvent event) override { sink_.on_session_event(std::move(event)); }

private:
    WindowSink sink_;
};

Services default_services() {
    return Services{[](WindowSink sink, std::string address) -> std::expected<vd_session::SessionHandle, std::string> {
                        return vd_session::viewer::spawn_session(std::make_unique<OwnedSink>(std::move(sink)),
                                                                 {std::move(address), std::nullopt}, std::nullopt);
                    },
                    audio::system_audio()};
}

std::uint64_t current_thread_id() { return static_cast<std::uint64_t>(::syscall(SYS_gettid)); }

// Runs on the new window's own thread. Builds the window, its screen child, the button and the
// decode thread in turn; a failure after the first step destroys the top window and says which
// part failed.
std::expected<WindowReply, std::string> create_session_window(WindowStart start) {
    auto hwnd = pw::create_window(pw::WindowSpec{{}, start.name, "VornDesktopSession", pw::Rect{0, 0, 1280, 800},
                                                 false, 0, session_wnd_proc});
    if (!hwnd) return std::unexpected("a session window: " + hwnd.error());
    pw::set_window_icon(*hwnd, app_icon());
    auto screen = pw::create_window(
        pw::WindowSpec{*hwnd, {}, "VornDesktopScreen", pw::Rect{0, 0, 1280, 800}, false, 0, screen_wnd_proc});
    if (!screen) {
        pw::destroy_window(*hwnd);
        return std::unexpected("the screen window: " + screen.error());
    }
    auto button = pw::create_button(*hwnd, "Reconnect", reconnect_button_id, pw::Rect{0, 0, 100, 30});
    if (!button) {
        pw::destroy_window(*hwnd);
        return std::unexpected("the Reconnect button: " + button.error());
    }

    auto [event_tx, event_rx] = vd_base::channel<WindowEvent>();
    WindowEvents events{std::move(event_tx), *hwnd};
    auto decode_thread = decode::DecodeThread::spawn(
        decode::ScreenTarget{pw::native_display(), pw::native_window(*screen)}, start.shared, events);
    if (!decode_thread) {
        pw::destroy_window(*hwnd);
        return std::unexpected(decode_thread.error());
    }

    const auto settings = start.settings;
    auto w = std::make_shared<Window>(WindowIdentity{events, start.name, start.address, start.callback, start.id, *hwnd,
                                                     *screen, *button, start.shared, std::move(start.services)},
                                      std::move(event_rx), std::move(*decode_thread), settings);
    // Stored before the sizing and showing below, so that the state is in place for messages they
    // cause; finish_window_thread takes it out again.
    set_window_state(w);
    start.shared->window_open = true;

    int dpi = pw::get_dpi_for_window(*hwnd);
    // Also covers a reading of 0. At 144 dpi the window becomes 1920 by 1242 pixels.
    if (dpi <= 96) dpi = 96;
    pw::set_window_size(*hwnd, 1280 * dpi / 96, 828 * dpi / 96);
    pw::invalidate_rect(*hwnd);
    layout(*w);

    if (std::getenv("VD_TEST_BACKGROUND") != nullptr) {
        pw::show_window(*hwnd, pw::Show::ShowNoActivate);
    } else {
        pw::show_window(*hwnd, pw::Show::Show);
        pw::set_foreground_window(*hwnd);
    }
    w->start_session();
    w->watch_network();
    return WindowReply{*hwnd, *screen, current_thread_id(), events};
}

void run_message_loop() {
    pw::Msg m;
    while (pw::get_message(m)) pw::dispatch_message(m);
}

// Also runs when the window could not be made. It drops the thread's own reference to the Window,
// whose destructor stops the decode thread.
void finish_window_thread() { take_window_state().reset(); }

void window_thread_main(WindowStart start, vd_base::oneshot::Sender<std::expected<WindowReply, std::string>> reply) {
    auto made = create_session_window(std::move(start));
    const bool ok = made.has_value();
    // Sent before the message loop starts: open_session_window blocks on this reply and would
    // otherwise wait until the window closed.
    reply.send(std::move(made));
    if (ok) run_message_loop();
    finish_window_thread();
}

std::expected<SessionWindow, std::string> open_session_window(std::string name, std::string address,
                                                              SessionSettings settings, SessionWindowCallback callback,
                                                              Services services) {
    const std::uint64_t id = next_window_id.fetch_add(1);
    // Built first, because name and settings are moved from just below.
    auto shared = std::make_shared<Shared>(name, settings.system_keys);
    auto [reply_tx, reply_rx] = vd_base::oneshot::channel<std::expected<WindowReply, std::string>>();
    WindowStart start{std::move(settings), std::move(name), std::move(address), shared, std::move(callback),
                      std::move(services), id};
    try {
        // std::function needs a copyable body, so the reply sender sits behind a shared pointer.
        // The body moves its captures out when called and so can run only once.
        auto body = [id, start = std::move(start),
                     tx = std::make_shared<decltype(reply_tx)>(std::move(reply_tx))]() mutable {
            window_thread_main(std::move(start), std::move(*tx));
            window_threads().ended(id);
        };
        window_threads().spawn(id, std::move(body));
    } catch (const std::system_error& e) {
        return std::unexpected(std::string{"spawn the session window thread: "} + e.what());
    }
    auto reply = reply_rx.recv();
    // No reply at all means the sender went away without sending, which is a different failure
    // from the error text that a failed creation sends.
    if (!reply) return std::unexpected(std::string{"the session window thread starts"});
    if (!*reply) return std::unexpected(reply->error());
    return SessionWindow{(*reply)->events, shared, id, (*reply)->hwnd, (*reply)->screen, (*reply)->thread_id};
}

bool wait_for_window_threads(std::chrono::milliseconds bound) { return window_threads().wait_all(bound); }

void join_window_threads() {
    // There is no overall limit: an hour is just one turn of the wait, and the loop goes round
    // until the last thread is joined.
    while (!window_threads().wait_all(std::chrono::hours{1})) {
    }
}

std::size_t window_threads_kept() { return window_threads().kept(); }

void SessionWindow::close() const {
    if (!shared->window_open.load()) return;
    // On the window's own thread a posted WM_CLOSE could not be handled while this function
    // waited, so the window is destroyed directly.
    if (current_thread_id() == thread_id) {
        pw::destroy_window(hwnd);
        return;
    }
    pw::post_message(hwnd, pw::WM_CLOSE);
    // The wait gives up after two seconds, so the window may still be open when this returns.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds{2};
    while (shared->window_open.load() && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds{5});
    }
}

// Goes through the event channel so that the raising itself happens on the window's thread, in
// on_raise.
void SessionWindow::raise() const { events.send({WindowEvent::Raise{}}); }

}  // namespace vd_viewer::win
