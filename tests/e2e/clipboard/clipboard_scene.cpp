#include "clipboard_scene.hpp"

#include <vd_session/viewer.hpp>

#include <condition_variable>
#include <stdexcept>

namespace vd_e2e {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// Shared by the session thread, the sync's callbacks and the test. The mutex guards the session
// handle, the status lines, the flags that change and the arrivals. The sync handle and
// check_on_open are set before the session is spawned, so Sink reads them without the lock.
struct ClipboardScene::Wiring {
    std::mutex mutex;
    std::optional<vd_session::SessionHandle> session;
    std::vector<std::string> status;
    bool channel_open = false;
    bool ended = false;
    std::uint64_t clipboard_bytes = 0;
    // The running total after each message, with its time: messages of 100 and 50 bytes leave 100
    // and then 150.
    std::vector<std::pair<std::uint64_t, Clock::time_point>> arrivals;
    std::condition_variable changed;
    vd_clipboard::sync::Handle sync;
    bool check_on_open = false;
};

namespace {

// The session's events, on the session thread: only the clipboard's matter here.
class Sink final : public vd_session::EventSink {
public:
    explicit Sink(std::shared_ptr<ClipboardScene::Wiring> w) : w_(std::move(w)) {}
    void on_session_event(vd_session::SessionEvent e) override {
        using E = vd_session::SessionEvent;
        if (auto* open = std::get_if<E::ChannelOpen>(&e.kind); open && open->label == "clipboard") {
            {
                std::lock_guard lock{w_->mutex};
                // The hello goes out before the host is added as a peer, so no copy from the sync
                // can precede it.
                if (w_->session) w_->session->send_clipboard(vd_clipboard::wire::hello(true), true);
                w_->channel_open = true;
            }
            // Wiring owns the sync and the sync keeps this callback, so a shared pointer here
            // would form a cycle and neither would be freed.
            std::weak_ptr<ClipboardScene::Wiring> weak = w_;
            w_->sync.add_peer(1, [weak](std::vector<vd_clipboard::Bytes> messages) {
                auto w = weak.lock();
                if (!w) return;
                std::lock_guard lock{w->mutex};
                if (w->session) w->session->send_clipboard_items(std::move(messages));
            });
            // Called outside the lock, like add_peer above: the sync's callbacks lock the same
            // mutex, which is not recursive.
            if (w_->check_on_open) w_->sync.check_now();
            w_->changed.notify_all();
        } else if (auto* data = std::get_if<E::ClipboardData>(&e.kind)) {
            {
                std::lock_guard lock{w_->mutex};
                w_->clipboard_bytes += data->bytes.size();
                // The time is taken before the sync handles the message, so that work does not
                // count towards this arrival.
                w_->arrivals.emplace_back(w_->clipboard_bytes, Clock::now());
            }
            w_->sync.peer_message(1, std::move(data->bytes));
            w_->changed.notify_all();
        } else if (std::holds_alternative<E::Ended>(e.kind)) {
            // The peer is removed before ended is set, so a destructor woken by ended finds the
            // sync no longer sending to this session.
            w_->sync.remove_peer(1);
            std::lock_guard lock{w_->mutex};
            w_->ended = true;
            w_->changed.notify_all();
        }
    }

private:
    std::shared_ptr<ClipboardScene::Wiring> w_;
};

}  // namespace

ClipboardScene::ClipboardScene(std::vector<std::string> host_options, bool check_on_open)
    : x_(vd_test::XServer::start(false)) {
    auto opened = vd_platform::clipboard::open_x11(x_->display());
    if (!opened) throw std::runtime_error(opened.error());
    clip_ = *opened;
    // The function reads clip_ through this when called, so clip_ has to be set first.
    xclip_.emplace(x_->display(), [this] { return clip_->change_number(); });
    host_options.push_back("--cursor-off");
    host_options.push_back("--no-sound");
    host_ = std::make_unique<StandInHost>(std::move(host_options));
    wiring_ = std::make_shared<Wiring>();
    wiring_->check_on_open = check_on_open;
    std::weak_ptr<Wiring> weak = wiring_;
    wiring_->sync = vd_clipboard::sync::spawn(vd_clipboard::Backend{clip_}, 0xFFFFFFFF, [weak](const std::string& s) {
        if (auto w = weak.lock()) {
            std::lock_guard lock{w->mutex};
            w->status.push_back(s);
            w->changed.notify_all();
        }
    });
    // Held until the handle is stored: a channel that opens at once makes Sink wait here instead
    // of finding no session and skipping the hello.
    std::lock_guard lock{wiring_->mutex};
    wiring_->session = vd_session::viewer::spawn_session(std::make_unique<Sink>(wiring_), {host_->address(), {}}, {});
}

ClipboardScene::~ClipboardScene() {
    vd_clipboard::sync::Handle sync;
    {
        std::unique_lock lock{wiring_->mutex};
        if (wiring_->session) wiring_->session->close();
        // Waiting releases the mutex, which Sink needs to set ended. After 20 seconds the teardown
        // goes on anyway, so a stuck session cannot hang the test here.
        wiring_->changed.wait_for(lock, 20s, [&] { return wiring_->ended; });
        wiring_->session.reset();
        sync = std::move(wiring_->sync);
    }
    // The sync thread ends here, on the test's thread, with no lock held that its callbacks take.
}

vd_clipboard::sync::Handle& ClipboardScene::sync() { return wiring_->sync; }

// Looks at all lines since the scene began, so one that came before the call counts too. With
// several matches the latest is returned; on timeout, nothing.
std::optional<std::string> ClipboardScene::wait_status(const std::string& prefix, std::chrono::milliseconds timeout) {
    std::unique_lock lock{wiring_->mutex};
    std::optional<std::string> found;
    wiring_->changed.wait_for(lock, timeout, [&] {
        for (const auto& s : wiring_->status) {
            if (s.starts_with(prefix)) found = s;
        }
        return found.has_value();
    });
    return found;
}

// Returns when the message that reached the total arrived, not when the waiter woke. With arrivals
// at 100 and 150 bytes, a total of 120 gives the second one's time.
std::optional<Clock::time_point> ClipboardScene::wait_clipboard_bytes(std::uint64_t total,
                                                                      std::chrono::milliseconds timeout) {
    std::unique_lock lock{wiring_->mutex};
    std::optional<Clock::time_point> at;
    wiring_->changed.wait_for(lock, timeout, [&] {
        for (const auto& [bytes, when] : wiring_->arrivals) {
            if (bytes >= total) {
                at = when;
                return true;
            }
        }
        return false;
    });
    return at;
}

bool ClipboardScene::wait_channel_open(std::chrono::milliseconds timeout) {
    std::unique_lock lock{wiring_->mutex};
    return wiring_->changed.wait_for(lock, timeout, [&] { return wiring_->channel_open; });
}

// The mutex is held while f runs, so f must not call the wait functions or with_session again.
// Without a session f is silently not run.
void ClipboardScene::with_session(const std::function<void(const vd_session::SessionHandle&)>& f) {
    std::lock_guard lock{wiring_->mutex};
    if (wiring_->session) f(*wiring_->session);
}

void ClipboardScene::copy_there(const std::string& type, const std::vector<std::uint8_t>& data) {
    xclip_->copy(type, data);
}

std::optional<std::vector<std::uint8_t>> ClipboardScene::paste_there(const std::string& type) {
    return xclip_->paste(type);
}

}  // namespace vd_e2e
