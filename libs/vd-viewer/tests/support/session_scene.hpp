#pragma once
// A session window on the calling thread with a recording session behind it:
// the test plays the session through the window's sink and reads what the
// window sent back, as JSON texts ("input" events and signalling messages).

#include "vd_viewer/win/window.hpp"

#include <vd_base/channel.hpp>
#include <vd_platform/win/window.hpp>
#include <vd_session/command.hpp>
#include <vd_testsupport/temp_dir.hpp>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace vd_viewer_test {

class SessionScene {
public:
    explicit SessionScene(vd_viewer::win::SessionSettings settings = {});
    ~SessionScene();

    vd_viewer::win::Window& window() { return *window_; }
    vd_platform::win::Hwnd hwnd() const { return window_->hwnd; }
    vd_platform::win::Hwnd screen() const { return window_->screen; }

    // Hands the window one event of its current session, as the session thread would.
    void session_event(vd_session::SessionEvent event);
    // The same, left in the window's queue until the next pump.
    void queue_session_event(vd_session::SessionEvent event);
    void connect() { session_event({vd_session::SessionEvent::Connected{}}); }
    void end();
    // The decode thread's report of a new picture size.
    void picture(double width, double height);

    // Closes the window (the session keeps what it was sent).
    void destroy();
    // Dispatches what the thread's queue holds now.
    void pump();
    // Runs the message loop until `done` holds; false when `limit` passed first.
    bool pump_until(const std::function<bool()>& done, std::chrono::milliseconds limit = std::chrono::seconds{10});
    // Gathers what the window sends (as sent_input) until there are `count` entries.
    std::vector<std::string> wait_input(std::size_t count);
    // What the window sent the session since the last call, oldest first:
    // input events and signalling messages as their JSON.
    std::vector<std::string> sent();
    // Empties what the window sent without looking at it; gives how many there were.
    std::size_t drain() { return read().size(); }
    // Only the input events, in the short form "kd KeyA", "ku KeyA", or JSON for the others.
    std::vector<std::string> sent_input();

private:
    vd_testsupport::TempDir logs_{"vd-viewer-logs"};
    std::shared_ptr<vd_viewer::win::Shared> shared_;
    std::shared_ptr<vd_viewer::win::Window> window_;
    struct Session {
        std::optional<vd_viewer::win::WindowSink> sink;
        std::optional<vd_base::Receiver<vd_session::SessionCommand>> commands;
    };
    std::shared_ptr<Session> session_;
    std::vector<vd_session::SessionCommand> read();
};

}  // namespace vd_viewer_test
