#pragma once
// The state of one session window and its procedures. It belongs to the
// window thread alone: the procedures find it in a thread-local slot and act
// only for the windows it names. Everything other threads may touch is in
// `Shared`; they reach the window through its event channel.
//
// The window is made of parts that keep their own state: the session's life
// (phase, texts, reconnection), the displays, the input, and one home each
// for the microphone, the host's sound and the clipboard. The window holds
// them together, handles each event in a handler of its own and does the
// window-system work the parts ask for.

#include "vd_viewer/win/audio_watch.hpp"
#include "vd_viewer/win/clipboard.hpp"
#include "vd_viewer/win/cursor.hpp"
#include "vd_viewer/win/decode.hpp"
#include "vd_viewer/win/displays.hpp"
#include "vd_viewer/win/events.hpp"
#include "vd_viewer/win/host_sound.hpp"
#include "vd_viewer/win/input.hpp"
#include "vd_viewer/win/mic.hpp"
#include "vd_viewer/win/session_life.hpp"
#include "vd_viewer/win/session_window.hpp"
#include "vd_viewer/win/settings.hpp"
#include "vd_viewer/win/shared.hpp"
#include "vd_viewer/win/status.hpp"
#include "vd_viewer/win/title_bar.hpp"

#include <vd_base/thread_check.hpp>
#include <vd_platform/network/watch.hpp>
#include <vd_platform/win/types.hpp>
#include <vd_session/event.hpp>
#include <vd_session/reconnect.hpp>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace vd_viewer::win {

using ReconnectReason = vd_session::reconnect::Reason;

// Timers of the session window; each fires once.
namespace timer {
inline constexpr std::uintptr_t reconnect = 1;
inline constexpr std::uintptr_t view_size = 2;
inline constexpr std::uintptr_t pending_keys = 3;
inline constexpr std::uintptr_t mic = 4;
inline constexpr std::uintptr_t keyboard_grab = 5;  // a refused keyboard grab is tried again
}  // namespace timer

inline constexpr int reconnect_button_id = 100;

// What the window was opened with and the channels it keeps.
struct WindowIdentity {
    WindowEvents events;
    std::string name;  // as opened
    std::string address;
    SessionWindowCallback callback;
    std::uint64_t id = 0;
    vd_platform::win::Hwnd hwnd;
    vd_platform::win::Hwnd screen;
    vd_platform::win::Hwnd button;
    std::shared_ptr<Shared> shared;
    Services services;
};

class Window {
public:
    Window(WindowIdentity identity, vd_base::Receiver<WindowEvent> inbox, decode::DecodeThread decode_thread,
           const SessionSettings& settings);
    ~Window();  // stops and waits for the decode thread
    Window(const Window&) = delete;
    Window& operator=(const Window&) = delete;

    // Identity and channels; fixed once the window exists.
    const WindowEvents events;
    const std::string name;
    const std::string address;
    const SessionWindowCallback callback;
    const std::uint64_t id;
    const vd_platform::win::Hwnd hwnd;
    const vd_platform::win::Hwnd screen;
    const vd_platform::win::Hwnd button;
    const std::shared_ptr<Shared> shared;
    const decode::DecodeSender decode;

    // The parts.
    SessionLife session;
    displays::DisplayState displays;
    input::InputState input;
    input::KeyboardHook keyboard_hook;
    cursor::HostCursor host_cursor;
    mic::MicBlock mic;
    sound::SoundState sound;
    Clipboard clipboard;

    int dpi = 0;  // the dpi of the button font; 0 before the first layout
    bool active = false;

    // The window thread: every entry below checks it in debug builds.
    const vd_base::ThreadChecker thread;

    audio::Audio& audio() const { return *services_.audio; }
    const std::shared_ptr<audio::Audio>& audio_services() const { return services_.audio; }

    // Starts (or restarts) the window's session.
    void start_session();
    void reconnect(ReconnectReason reason);
    CentreMessage centre_message() const;
    std::string status_line() const;
    void refresh_visibility();
    // WM_APP + 1: every queued event, in order.
    void drain_events();
    void handle_event(WindowEvent event);
    void on_reconnect_timer();
    GlyphState glyph_state() const;
    std::vector<TitleItem> items() const;
    void paint();
    void click(int x, int y);
    void system_command(int id);
    void toggle_host_sound();
    // Timer 2 and the host's features: the screen's size, when the host wants it.
    void send_view_size();
    // Watches for network changes from now on.
    void watch_network();
    void destroyed();

private:
    // One handler per event.
    void on_welcome(vd_session::SessionEvent::Welcome& welcome);
    void on_connected();
    void on_host_mic(const vd_session::SessionEvent::HostMic& mic);
    void on_mic_channel_open();
    void on_features(const vd_session::SessionEvent::Features& features);
    void on_displays(vd_session::SessionEvent::Displays& displays);
    void on_channel_open(const vd_session::SessionEvent::ChannelOpen& channel);
    void on_clipboard_data(const vd_session::SessionEvent::ClipboardData& data);
    void on_path(vd_session::SessionEvent::Path& path);
    void on_host_stats(const vd_session::SessionEvent::HostStats& stats);
    void on_session_ended(const vd_session::SessionEnd& end);
    void on_cursor_shape(WindowEvent::CursorShape& shape);
    void on_video_label(WindowEvent::VideoLabel& label);
    void on_picture_size_changed();
    void on_raise();
    void on_network_changed();
    void on_mic_level(const WindowEvent::MicLevel& level);
    void on_audio_devices_changed();
    void on_same_pc_ready();
    void on_mic_opened(WindowEvent::MicOpened& opened);
    void on_mic_ended(const WindowEvent::MicEnded& ended);

    vd_base::Receiver<WindowEvent> inbox_;
    decode::DecodeThread decode_thread_;
    Services services_;
    std::unique_ptr<vd_platform::network::Watch> network_;
};

// The thread's window state.
void set_window_state(std::shared_ptr<Window> window);
std::shared_ptr<Window> window_state();
std::shared_ptr<Window> take_window_state();

vd_platform::win::LResult session_wnd_proc(vd_platform::win::Hwnd hwnd, std::uint32_t message,
                                           vd_platform::win::WParam wparam, vd_platform::win::LParam lparam);
vd_platform::win::LResult screen_wnd_proc(vd_platform::win::Hwnd hwnd, std::uint32_t message,
                                          vd_platform::win::WParam wparam, vd_platform::win::LParam lparam);
// Places the screen child and the Reconnect button, and sets the button font.
void layout(Window& window);

// The window thread's steps, apart so that tests can run them on their own thread.
struct WindowStart {
    SessionSettings settings;
    std::string name;
    std::string address;
    std::shared_ptr<Shared> shared;
    SessionWindowCallback callback;
    Services services;
    std::uint64_t id = 0;
};
// Makes the windows, the decode thread and the first session; the window is
// shown and its state stored when this returns.
std::expected<WindowReply, std::string> create_session_window(WindowStart start);
// Runs the message loop until the window has been destroyed.
void run_message_loop();
// Drops the window state and waits for the decode thread.
void finish_window_thread();

// Body of "vd-session-window".
void window_thread_main(WindowStart start, vd_base::oneshot::Sender<std::expected<WindowReply, std::string>> reply);

}  // namespace vd_viewer::win
