/*
 * Keeps the list of open session windows and closes a batch of them within one time limit. The
 * list sees windows through WindowHandle, and real_windows supplies the opener that wraps the
 * viewer's own window in it. Taking an entry out passes its window to the caller without asking it
 * to close.
 */
#include "vd_launcher/sessions.hpp"

#include <vd_platform/win/window.hpp>

#include <algorithm>

namespace VornDesktop::sessions {
namespace {

class ViewerWindow final : public WindowHandle {
public:
    explicit ViewerWindow(vd_viewer::win::SessionWindow w) : window_(std::move(w)) {}
    std::uint64_t id() const override { return window_.id; }
    void raise() override { window_.raise(); }
    // The message is only posted, so the window is still open on return; closed() turns true once
    // the viewer clears window_open.
    void request_close() override {
        if (!closed()) vd_platform::win::post_message(window_.hwnd, vd_platform::win::WM_CLOSE);
    }
    bool closed() const override { return !window_.shared->window_open.load(); }

private:
    vd_viewer::win::SessionWindow window_;
};

}  // namespace

WindowOpener real_windows() {
    return [](std::string name, std::string address, vd_viewer::win::SessionSettings settings,
              vd_viewer::win::SessionWindowCallback callback)
               -> std::expected<std::unique_ptr<WindowHandle>, std::string> {
        auto w = vd_viewer::win::open_session_window(std::move(name), std::move(address), std::move(settings),
                                                     std::move(callback));
        if (!w) return std::unexpected(w.error());
        return std::make_unique<ViewerWindow>(std::move(*w));
    };
}

bool SessionList::raise_existing(const std::string& address) {
    auto it = std::ranges::find_if(sessions_, [&](const Session& s) { return s.address == address; });
    if (it == sessions_.end()) return false;
    it->window->raise();
    return true;
}

void SessionList::push_session(Session session) { sessions_.push_back(std::move(session)); }

std::optional<Session> SessionList::remove_session(std::uint64_t window_id) {
    auto it = std::ranges::find_if(sessions_, [&](const Session& s) { return s.window->id() == window_id; });
    if (it == sessions_.end()) return std::nullopt;
    Session out = std::move(*it);
    sessions_.erase(it);
    return out;
}

// Leaves an empty list behind, so a later remove_session for one of these windows returns nullopt.
std::vector<Session> SessionList::take_all() { return std::exchange(sessions_, {}); }

void close_windows(std::vector<Session>& sessions, const std::function<std::chrono::steady_clock::time_point()>& now,
                   const std::function<void(std::chrono::milliseconds)>& sleep, std::chrono::milliseconds limit) {
    // Every window is asked before the wait begins, so they close side by side: three that never
    // close cost one limit, not three. The loop can overrun the deadline by its last 5 ms sleep.
    for (auto& s : sessions) s.window->request_close();
    const auto deadline = now() + limit;
    auto open = [&] { return std::ranges::any_of(sessions, [](const Session& s) { return !s.window->closed(); }); };
    while (open() && now() < deadline) sleep(std::chrono::milliseconds{5});
}

}  // namespace VornDesktop::sessions
