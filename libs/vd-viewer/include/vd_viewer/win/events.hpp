#pragma once
// The one channel through which a session window hears of everything that
// happens off its thread. Numbers 0 to 16 are the session's own events,
// carried with the generation of the session that produced them; 17 and up
// come from the window's other threads and callbacks. A sender wakes the
// window with WM_APP + 1 after each event, and the window drains the channel.

#include <vd_base/channel.hpp>
#include <vd_platform/win/types.hpp>
#include <vd_proto/input.hpp>
#include <vd_session/event.hpp>

#include <cstdint>
#include <expected>
#include <string>
#include <variant>

namespace vd_viewer::win {

inline constexpr std::uint32_t WM_WINDOW_EVENTS = vd_platform::win::WM_APP + 1;
inline constexpr std::uint32_t WM_HOOK_KEYS = vd_platform::win::WM_APP + 2;

struct WindowEvent {
    // 0 to 16.
    struct Session {
        vd_session::SessionEvent event;
        std::uint64_t generation = 0;
    };
    // 17: a host cursor shape, made from the session's 3 by the sink.
    struct CursorShape {
        vd_proto::input::CursorShape shape;
        std::uint64_t generation = 0;
    };
    struct VideoLabel {  // 18
        std::string text;
    };
    struct PictureSizeChanged {};  // 19
    struct Raise {};               // 20
    struct NetworkChanged {};      // 22
    struct MicLevel {              // 23
        float level = 0;
    };
    struct AudioDevicesChanged {};  // 24
    struct SamePcReady {};          // 25
    // A microphone capture's open came out, for its start number.
    struct MicOpened {  // 26
        std::uint64_t start = 0;
        std::expected<std::string, std::string> result;  // the device's name, or why not
    };
    // A microphone capture stopped by itself (its device or the sound server went).
    struct MicEnded {  // 27
        std::uint64_t start = 0;
        std::string why;
    };

    using Kind = std::variant<Session, CursorShape, VideoLabel, PictureSizeChanged, Raise, NetworkChanged, MicLevel,
                              AudioDevicesChanged, SamePcReady, MicOpened, MicEnded>;
    Kind kind;

    // The generation an event of 0 to 17 belongs to.
    std::optional<std::uint64_t> generation() const;
};

// The sending end of a window's event channel with the window it wakes.
// Copies share the channel; any thread may send.
class WindowEvents {
public:
    WindowEvents() = default;
    WindowEvents(vd_base::Sender<WindowEvent> sender, vd_platform::win::Hwnd hwnd)
        : sender_(std::move(sender)), hwnd_(hwnd) {}

    // Queues the event and wakes the window; false (and nothing posted) once
    // the window's end of the channel has gone.
    bool send(WindowEvent event) const;

    vd_platform::win::Hwnd hwnd() const { return hwnd_; }

private:
    vd_base::Sender<WindowEvent> sender_;
    vd_platform::win::Hwnd hwnd_;
};

}  // namespace vd_viewer::win
