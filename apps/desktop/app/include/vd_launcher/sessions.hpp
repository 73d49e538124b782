#pragma once
// The session windows the launcher has opened, kept on the main thread, in
// the order they were opened, at most one per address.

#include <vd_viewer/win/session_window.hpp>

#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace VornDesktop::sessions {

// One open window, as the launcher reaches it.
class WindowHandle {
public:
    virtual ~WindowHandle() = default;
    virtual std::uint64_t id() const = 0;
    virtual void raise() = 0;
    // Asks the window to close without waiting for it.
    virtual void request_close() = 0;
    virtual bool closed() const = 0;
};

using WindowOpener = std::function<std::expected<std::unique_ptr<WindowHandle>, std::string>(
    std::string name, std::string address, vd_viewer::win::SessionSettings settings,
    vd_viewer::win::SessionWindowCallback callback)>;

// The session window of vd_viewer, on a thread of its own.
WindowOpener real_windows();

struct Session {
    std::string name;
    std::string address;
    std::unique_ptr<WindowHandle> window;
};

class SessionList {
public:
    // Raises the first window whose address is the same, byte for byte.
    bool raise_existing(const std::string& address);
    void push_session(Session session);
    std::optional<Session> remove_session(std::uint64_t window_id);
    std::vector<Session> take_all();
    std::size_t size() const { return sessions_.size(); }
    bool empty() const { return sessions_.empty(); }
    const std::vector<Session>& all() const { return sessions_; }

private:
    std::vector<Session> sessions_;
};

// Asks every window to close at once, then waits for them all against one
// deadline, sleeping `step` between looks.
void close_windows(std::vector<Session>& sessions, const std::function<std::chrono::steady_clock::time_point()>& now,
                   const std::function<void(std::chrono::milliseconds)>& sleep, std::chrono::milliseconds limit);

}  // namespace VornDesktop::sessions
