// Opening a session window on its own thread, the thread's start-up and
// message loop, and closing and raising it from the launcher.

#include "vd_viewer/win/window.hpp"

#include "vd_viewer/log.hpp"

#include <vd_base/thread.hpp>
#include <vd_session/viewer.hpp>
#include <vd_platform/win/window.hpp>

#include <sys/syscall.h>
#include <unistd.h>

#include <cairo.h>

#include <cstdlib>
#include <mutex>
#include <thread>
#include <vector>

namespace vd_viewer::win {

namespace pw = vd_platform::win;

namespace {

std::atomic<std::uint64_t> next_window_id{1};

// The window threads, so the program can wait for them before it leaves.
struct Threads {
    std::mutex mutex;
    std::vector<std::thread> threads;
};

Threads& window_threads() {
    static Threads* t = new Threads;
    return *t;
}

// The program's icon, drawn: a display in the accent colour.
std::vector<pw::IconImage> app_icon() {
    std::vector<pw::IconImage> sizes;
    for (int n : {32, 64}) {
        cairo_surface_t* s = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, n, n);
        cairo_t* cr = cairo_create(s);
        const double u = n / 32.0;
        cairo_set_source_rgb(cr, colour::accent.r / 255.0, colour::accent.g / 255.0, colour::accent.b / 255.0);
        cairo_rectangle(cr, 3 * u, 5 * u, 26 * u, 17 * u);
        cairo_fill(cr);
        cairo_set_source_rgb(cr, colour::bar.r / 255.0, colour::bar.g / 255.0, colour::bar.b / 255.0);
        cairo_rectangle(cr, 5 * u, 7 * u, 22 * u, 13 * u);
        cairo_fill(cr);
        cairo_set_source_rgb(cr, colour::accent.r / 255.0, colour::accent.g / 255.0, colour::accent.b / 255.0);
        cairo_rectangle(cr, 14 * u, 22 * u, 4 * u, 4 * u);
        cairo_rectangle(cr, 9 * u, 26 * u, 14 * u, 2 * u);
        cairo_fill(cr);
        cairo_destroy(cr);
        cairo_surface_flush(s);
        pw::IconImage img{n, n, {}};
        const auto* data = cairo_image_surface_get_data(s);
        const int stride = cairo_image_surface_get_stride(s);
        for (int y = 0; y < n; ++y) {
            const auto* row = reinterpret_cast<const std::uint32_t*>(data + y * stride);
            for (int x = 0; x < n; ++x) {
                // cairo's pixels carry premultiplied alpha; the icon wants it straight.
                std::uint32_t p = row[x];
                std::uint32_t a = p >> 24;
                if (a != 0 && a != 255) {
                    auto un = [&](std::uint32_t c) { return std::min<std::uint32_t>(255, c * 255 / a); };
                    p = (a << 24) | (un((p >> 16) & 0xFF) << 16) | (un((p >> 8) & 0xFF) << 8) | un(p & 0xFF);
                }
                img.argb.push_back(p);
            }
        }
        cairo_surface_destroy(s);
        sizes.push_back(std::move(img));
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
                    audio::no_audio()};
}

std::uint64_t current_thread_id() { return static_cast<std::uint64_t>(::syscall(SYS_gettid)); }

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

    auto w = std::make_shared<Window>();
    w->events = events;
    w->inbox = std::move(event_rx);
    w->decode = decode_thread->commands();
    w->decode_thread = std::move(*decode_thread);
    w->name = start.name;
    w->address = start.address;
    w->callback = start.callback;
    w->id = start.id;
    w->hwnd = *hwnd;
    w->screen = *screen;
    w->button = *button;
    w->shared = start.shared;
    w->services = std::move(start.services);
    w->sound.wanted = start.settings.host_sound;
    w->sound_test = std::getenv("VD_SOUND_TEST") != nullptr;
    w->mic.enabled = start.settings.mic_enabled;
    w->mic.chosen = start.settings.mic_device_uid;
    set_window_state(w);
    start.shared->window_open = true;

    int dpi = pw::get_dpi_for_window(*hwnd);
    if (dpi <= 96) dpi = 96;
    pw::set_window_size(*hwnd, 1280 * dpi / 96, 828 * dpi / 96);
    pw::invalidate_rect(*hwnd);
    layout(*w);
    w->mic.watch = audio_watch::spawn(w->services.audio, events);

    if (std::getenv("VD_TEST_BACKGROUND") != nullptr) {
        pw::show_window(*hwnd, pw::Show::ShowNoActivate);
    } else {
        pw::show_window(*hwnd, pw::Show::Show);
        pw::set_foreground_window(*hwnd);
    }
    w->start_session();

    auto watch = pw::notify_ip_interface_change([events] { events.send({WindowEvent::NetworkChanged{}}); });
    if (!watch) {
        log_line("network: can't watch for changes (" + std::to_string(watch.error()) + ")");
    } else {
        w->network = std::move(*watch);
    }
    return WindowReply{*hwnd, *screen, current_thread_id(), events};
}

void run_message_loop() {
    pw::Msg m;
    while (pw::get_message(m)) pw::dispatch_message(m);
}

void finish_window_thread() { take_window_state().reset(); }

void window_thread_main(WindowStart start, vd_base::oneshot::Sender<std::expected<WindowReply, std::string>> reply) {
    auto made = create_session_window(std::move(start));
    const bool ok = made.has_value();
    reply.send(std::move(made));
    if (ok) run_message_loop();
    finish_window_thread();
}

std::expected<SessionWindow, std::string> open_session_window(std::string name, std::string address,
                                                              SessionSettings settings, SessionWindowCallback callback,
                                                              Services services) {
    const std::uint64_t id = next_window_id.fetch_add(1);
    auto shared = std::make_shared<Shared>(name, settings.system_keys);
    auto [reply_tx, reply_rx] = vd_base::oneshot::channel<std::expected<WindowReply, std::string>>();
    WindowStart start{std::move(settings), std::move(name), std::move(address), shared, std::move(callback),
                      std::move(services), id};
    try {
        auto body = [start = std::move(start), tx = std::make_shared<decltype(reply_tx)>(std::move(reply_tx))]() mutable {
            window_thread_main(std::move(start), std::move(*tx));
        };
        auto& t = window_threads();
        std::lock_guard lock{t.mutex};
        t.threads.push_back(vd_base::spawn_thread("vd-session-window", std::move(body)));
    } catch (const std::system_error& e) {
        return std::unexpected(std::string{"spawn the session window thread: "} + e.what());
    }
    auto reply = reply_rx.recv();
    if (!reply) return std::unexpected(std::string{"the session window thread starts"});
    if (!*reply) return std::unexpected(reply->error());
    return SessionWindow{(*reply)->events, shared, id, (*reply)->hwnd, (*reply)->screen, (*reply)->thread_id};
}

void join_window_threads() {
    std::vector<std::thread> threads;
    {
        auto& t = window_threads();
        std::lock_guard lock{t.mutex};
        threads.swap(t.threads);
    }
    for (auto& th : threads) {
        if (th.joinable()) th.join();
    }
}

void SessionWindow::close() const {
    if (!shared->window_open.load()) return;
    if (current_thread_id() == thread_id) {
        pw::destroy_window(hwnd);
        return;
    }
    pw::post_message(hwnd, pw::WM_CLOSE);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds{2};
    while (shared->window_open.load() && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds{5});
    }
}

void SessionWindow::raise() const { events.send({WindowEvent::Raise{}}); }

}  // namespace vd_viewer::win
