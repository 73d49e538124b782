#pragma once
// A native session window on a thread of its own, "vd-session-window", and
// the small handle through which the launcher raises and closes it. The
// window owns its session, its decode thread and its attachments, and tells
// the launcher through a callback when its session connects or ends and when
// it has closed.

#include "vd_viewer/win/audio.hpp"
#include "vd_viewer/win/events.hpp"
#include "vd_viewer/win/settings.hpp"
#include "vd_viewer/win/shared.hpp"
#include "vd_viewer/win/sink.hpp"

#include <vd_base/channel.hpp>
#include <vd_platform/win/types.hpp>
#include <vd_session/handle.hpp>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <variant>

namespace vd_viewer::win {

struct SessionWindowEvent {
    struct Connected {
        std::uint64_t window = 0;
        std::string name;
    };
    struct Ended {
        std::uint64_t window = 0;
        std::string text;
    };
    struct Closed {
        std::uint64_t window = 0;
    };
    struct Mic {
        bool enabled = false;
        std::optional<std::string> device;
    };
    struct HostSound {
        bool on = false;
    };
    using Kind = std::variant<Connected, Ended, Closed, Mic, HostSound>;
    Kind kind;
};

// Called on the window's thread, synchronously.
using SessionWindowCallback = std::shared_ptr<const std::function<void(const SessionWindowEvent&)>>;

// Starts one session for the window: the sink gets its events on the
// session's thread. The program's is the session transport's spawn_session;
// an error text means no session could be started, and the window shows it
// as a failed session.
using SessionStarter =
    std::function<std::expected<vd_session::SessionHandle, std::string>(WindowSink sink, std::string address)>;

// What a window uses of the rest of the program.
struct Services {
    SessionStarter start_session;
    std::shared_ptr<audio::Audio> audio;
};

// The session transport and the sound server.
Services default_services();

struct WindowReply {
    vd_platform::win::Hwnd hwnd;
    vd_platform::win::Hwnd screen;
    std::uint64_t thread_id = 0;
    WindowEvents events;
};

class SessionWindow {
public:
    WindowEvents events;
    std::shared_ptr<Shared> shared;
    std::uint64_t id = 0;
    vd_platform::win::Hwnd hwnd;
    vd_platform::win::Hwnd screen;
    std::uint64_t thread_id = 0;

    // Closes the window: at once on its own thread; from another thread it
    // asks the window to close and waits up to 2 s for it.
    void close() const;
    // Brings the window to the front (restored when minimised).
    void raise() const;
};

// Opens a window for a session and blocks until it exists. An error when its
// thread could not start or could not make its windows.
std::expected<SessionWindow, std::string> open_session_window(std::string name, std::string address,
                                                              SessionSettings settings, SessionWindowCallback callback,
                                                              Services services = default_services());

// Waits up to `bound` for every window thread to end, joining each; false
// when some were still running at the bound. The program calls it before it
// leaves, once its windows were told to close.
bool wait_for_window_threads(std::chrono::milliseconds bound);
// The same without a bound.
void join_window_threads();
// How many window threads are kept, running or not yet joined.
std::size_t window_threads_kept();

// The id of the calling thread, as the window's `thread_id` holds it.
std::uint64_t current_thread_id();

}  // namespace vd_viewer::win
