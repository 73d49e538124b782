#pragma once
// The state of one session window and its procedures. It belongs to the
// window thread alone: the procedures find it in a thread-local slot and act
// only for the windows it names. Everything other threads may touch is in
// `Shared`; they reach the window through its event channel.

#include "vd_viewer/win/audio_watch.hpp"
#include "vd_viewer/win/cursor.hpp"
#include "vd_viewer/win/decode.hpp"
#include "vd_viewer/win/events.hpp"
#include "vd_viewer/win/input.hpp"
#include "vd_viewer/win/session_window.hpp"
#include "vd_viewer/win/settings.hpp"
#include "vd_viewer/win/shared.hpp"
#include "vd_viewer/win/status.hpp"
#include "vd_viewer/win/title_bar.hpp"

#include <vd_platform/win/cursor.hpp>
#include <vd_platform/win/network.hpp>
#include <vd_platform/win/paint.hpp>
#include <vd_platform/win/types.hpp>
#include <vd_proto/input.hpp>
#include <vd_proto/signal.hpp>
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
}  // namespace timer

inline constexpr int reconnect_button_id = 100;

class Window {
public:
    Window() = default;
    ~Window();  // stops and waits for the decode thread
    Window(const Window&) = delete;
    Window& operator=(const Window&) = delete;

    // Identity and channels.
    WindowEvents events;
    vd_base::Receiver<WindowEvent> inbox;
    decode::DecodeSender decode;
    decode::DecodeThread decode_thread;
    std::string name;     // as opened
    std::string address;
    SessionWindowCallback callback;
    std::uint64_t id = 0;
    vd_platform::win::Hwnd hwnd;
    vd_platform::win::Hwnd screen;
    vd_platform::win::Hwnd button;
    std::shared_ptr<Shared> shared;
    Services services;

    // Session block.
    cursor::HostCursor host_cursor;  // the last host cursor shape and the cursor made of it
    bool sound_test = false;  // VD_SOUND_TEST: a host on this PC is still played
    std::optional<std::uint64_t> reconnect_timer;  // the back-off serial timer 1 was armed for
    std::unique_ptr<vd_platform::win::IpChangeNotification> network;
    std::string status = "Connecting…";
    std::string video_label;
    std::optional<SessionPath> path;
    SessionPhase phase;
    vd_session::reconnect::Backoff backoff;

    input::InputState input;
    // The keyboard hook, while it is held.
    std::optional<vd_input_win::hook::Hook> hook;

    // Displays block.
    std::vector<vd_proto::signal::DisplayInfo> displays;
    std::optional<std::uint32_t> current_display;
    vd_proto::signal::Features features;
    std::optional<std::pair<std::uint32_t, std::uint32_t>> sent_view;  // the last view size sent

    // Microphone block: what the window itself keeps until the microphone controls act on it.
    struct Mic {
        std::unique_ptr<audio_watch::Watch> watch;
        bool enabled = false;
        std::optional<std::string> chosen;
        std::optional<vd_proto::signal::MicState> host_state;
        float level = 0;
        bool channel_open = false;
        bool features_known = false;
        bool capturing = false;
        std::vector<audio::InputDevice> devices;
        std::optional<audio::InputDevice> default_device;
    } mic;

    // Sound block.
    struct Sound {
        bool wanted = true;
        bool host_supports = false;
        bool channel_open = false;
        bool playing = false;
        bool same_pc = false;
    } sound;

    int dpi = 0;  // the dpi of the button font; 0 before the first layout
    bool active = false;

    // Starts (or restarts) the window's session.
    void start_session();
    void reconnect(ReconnectReason reason);
    CentreMessage centre_message() const;
    std::string status_line() const;
    void refresh_visibility();
    // WM_APP + 1: every queued event, in order.
    void drain_events();
    void handle_event(WindowEvent event);
    void session_ended(const vd_session::SessionEnd& end);
    void on_reconnect_timer();
    GlyphState glyph_state() const;
    std::vector<TitleItem> items() const;
    void paint();
    void click(int x, int y);
    void system_command(int id);
    void toggle_host_sound();
    void destroyed();

    // Hooks the microphone, host sound and clipboard controls fill in.
    void mic_tick() {}
    void apply_host_sound() {}
    void stop_host_sound();
    void stop_mic() { mic.capturing = false; }
    void detach_clipboard() {}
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
