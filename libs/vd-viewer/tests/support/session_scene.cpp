/*
 * Runs a real session window on the calling thread against a session that only records. The
 * window's start call leaves its sink and the receiving end of its command channel in a shared
 * Session. Events go in through that sink and reach the window when its messages are pumped; the
 * window's commands wait in the channel until a read takes them out. Reading empties the channel,
 * so each command is seen by one reader only.
 */
#include "session_scene.hpp"

#include <xvfb.hpp>

#include <cstdlib>
#include <stdexcept>

namespace vd_viewer_test {

namespace pw = vd_platform::win;
namespace vw = vd_viewer::win;

SessionScene::SessionScene(vw::SessionSettings settings) : session_(std::make_shared<Session>()) {
    ::setenv("LOCALAPPDATA", logs_.path().c_str(), 1);
    // The record and the WindowStart below both use generation 1, so the session's events count as
    // current.
    shared_ = std::make_shared<vw::Shared>("office", settings.system_keys);
    vw::Services services;
    services.audio = vw::audio::no_audio();
    // The lambda holds its own reference to the Session, so it stays valid for as long as the
    // window keeps the starter. If the window starts another session, the new sink and receiver
    // replace the old ones.
    services.start_session = [s = session_](vw::WindowSink sink,
                                            std::string) -> std::expected<vd_session::SessionHandle, std::string> {
        auto [tx, rx] = vd_base::channel<vd_session::SessionCommand>();
        s->sink = std::move(sink);
        s->commands = std::move(rx);
        return vd_session::SessionHandle{std::move(tx), vd_session::net::NetWaker{}, std::make_shared<vd_session::Budget>()};
    };
    auto callback = std::make_shared<const std::function<void(const vw::SessionWindowEvent&)>>(
        [](const vw::SessionWindowEvent&) {});
    auto reply = vw::create_session_window(
        vw::WindowStart{std::move(settings), "office", "10.0.0.7:7400", shared_, callback, std::move(services), 1});
    if (!reply) throw std::runtime_error(reply.error());
    window_ = vw::window_state();
    pump();
}

// The window goes first, while window_ can still give its handle, then this reference to its
// state, and the thread's own cleanup comes last.
SessionScene::~SessionScene() {
    destroy();
    window_.reset();
    vw::finish_window_thread();
}

void SessionScene::destroy() {
    // The decode thread has its GL driver loaded by now: keep it loaded so
    // that leak reports at exit can still name it.
    vd_media_win_test::pin_gl_driver();
    // A test may already have called destroy, so the destructor's second call finds no window and
    // only pumps.
    if (pw::is_window(window_->hwnd)) pw::destroy_window(window_->hwnd);
    pump();
}

// Needs a session to have been started, since the sink is empty until then.
void SessionScene::session_event(vd_session::SessionEvent event) {
    session_->sink->on_session_event(std::move(event));
    pump();
}

void SessionScene::queue_session_event(vd_session::SessionEvent event) { session_->sink->on_session_event(std::move(event)); }

void SessionScene::end() { session_event({vd_session::SessionEvent::Ended{vd_session::SessionEnd::disconnected()}}); }

void SessionScene::picture(double width, double height) {
    {
        // The lock ends with this block, before the event is sent and pumped, so a handler that
        // reads the size can take the mutex.
        std::lock_guard lock{shared_->picture_mutex};
        shared_->picture_width = width;
        shared_->picture_height = height;
    }
    window_->events.send({vw::WindowEvent::PictureSizeChanged{}});
    pump();
}

void SessionScene::pump() {
    pw::Msg m;
    while (pw::peek_message(m)) {
        // A quit message is dropped and the loop goes on, so messages queued behind it are still
        // handled.
        if (m.message != pw::WM_QUIT) pw::dispatch_message(m);
    }
}

// get_message blocks while the queue is empty, so a 10 ms timer wakes the loop to look at the
// condition and the deadline again. The timer's own messages are kept from the window. A quit
// message also ends the wait, with false if the condition doesn't hold yet.
bool SessionScene::pump_until(const std::function<bool()>& done, std::chrono::milliseconds limit) {
    constexpr std::uintptr_t tick = 0xBEEF;
    const auto deadline = std::chrono::steady_clock::now() + limit;
    pw::set_timer(window_->hwnd, tick, std::chrono::milliseconds{10});
    pw::Msg m;
    bool ok = done();
    while (!ok && std::chrono::steady_clock::now() < deadline && pw::get_message(m)) {
        if (m.message == pw::WM_TIMER && m.wparam == tick) {
            pw::set_timer(window_->hwnd, tick, std::chrono::milliseconds{10});
        } else {
            pw::dispatch_message(m);
        }
        ok = done();
    }
    pw::kill_timer(window_->hwnd, tick);
    return ok;
}

std::vector<std::string> SessionScene::wait_input(std::size_t count) {
    std::vector<std::string> got;
    pump_until([&] {
        // Each check takes the new entries out of the channel, so they are gathered here across
        // checks. The result can be longer than count, or shorter when the time runs out.
        for (auto& e : sent_input()) got.push_back(std::move(e));
        return got.size() >= count;
    });
    return got;
}

std::vector<vd_session::SessionCommand> SessionScene::read() {
    std::vector<vd_session::SessionCommand> out;
    if (!session_->commands) return out;
    while (auto c = session_->commands->try_recv()) out.push_back(std::move(*c));
    return out;
}

// Commands other than Input and Signal are taken out too and don't appear in the result.
std::vector<std::string> SessionScene::sent() {
    std::vector<std::string> out;
    for (auto& c : read()) {
        if (auto* i = std::get_if<vd_session::SessionCommand::Input>(&c.kind)) out.push_back(i->event.to_json());
        if (auto* s = std::get_if<vd_session::SessionCommand::Signal>(&c.kind)) out.push_back(s->message.to_json());
    }
    return out;
}

// Takes from the same channel as sent, so signalling messages read here are gone for a later call.
// A KeyDown with the code KeyA becomes "kd KeyA".
std::vector<std::string> SessionScene::sent_input() {
    using E = vd_proto::input::InputEvent;
    std::vector<std::string> out;
    for (auto& c : read()) {
        auto* i = std::get_if<vd_session::SessionCommand::Input>(&c.kind);
        if (!i) continue;
        if (auto* d = std::get_if<E::KeyDown>(&i->event.kind)) {
            out.push_back("kd " + d->code);
        } else if (auto* u = std::get_if<E::KeyUp>(&i->event.kind)) {
            out.push_back("ku " + u->code);
        } else {
            out.push_back(i->event.to_json());
        }
    }
    return out;
}

}  // namespace vd_viewer_test
