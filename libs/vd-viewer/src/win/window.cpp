// The session inside a window: starting and restarting it, its events, its
// end and the reconnection rules.

#include "vd_viewer/win/window.hpp"

#include "vd_viewer/log.hpp"

#include <vd_base/overloaded.hpp>
#include <vd_platform/win/window.hpp>

#include <fmt/format.h>

#include <algorithm>
#include <cstdlib>

namespace vd_viewer::win {

namespace pw = vd_platform::win;
using E = vd_session::SessionEvent;

namespace {

std::string mic_state_text(const std::optional<vd_proto::signal::MicState>& state) {
    if (!state) return "not offered (no Vorn Desktop Microphone)";
    return std::string{vd_proto::signal::to_text(*state)};
}

}  // namespace

// Members are initialised in the order they are declared, not the order listed here: decode must
// be declared before decode_thread_, which moves away the parameter it reads from, and shared
// before clipboard.
Window::Window(WindowIdentity identity, vd_base::Receiver<WindowEvent> inbox, decode::DecodeThread decode_thread,
               const SessionSettings& settings)
    : events(std::move(identity.events)),
      name(std::move(identity.name)),
      address(std::move(identity.address)),
      callback(std::move(identity.callback)),
      id(identity.id),
      hwnd(identity.hwnd),
      screen(identity.screen),
      button(identity.button),
      shared(std::move(identity.shared)),
      decode(decode_thread.commands()),
      mic(settings.mic_enabled, settings.mic_device_uid),
      sound(settings.host_sound, std::getenv("VD_SOUND_TEST") != nullptr),
      clipboard(settings.clipboard, shared),
      inbox_(std::move(inbox)),
      decode_thread_(std::move(decode_thread)),
      services_(std::move(identity.services)) {
    mic::watch(*this);
    sound.check_same_pc(address, events);
}

Window::~Window() {
    // The network watch and the decode thread were each given a copy of events; both are stopped
    // by hand here, before the members are destroyed.
    network_.reset();
    decode_thread_.stop();
}

// Used for the first connection, for Reconnect and for each retry. What is left of the previous
// session is reset before the new one starts.
void Window::start_session() {
    thread.check();
    // fetch_add returns the old value, hence the + 1: from 4 the new session gets 5, and from then
    // on handle_event and the sink's sound branch drop whatever is stamped 4.
    const std::uint64_t generation = shared->generation.fetch_add(1) + 1;
    shared->session_live = false;
    // Comes after the flag here, in on_connected and in on_session_ended, because the keyboard
    // grab has to follow session_live.
    input::update_hook(*this);
    clipboard.end_session();

    session.begin(pw::now());
    mic::session_started(*this);
    input.clear();
    sound::stop(*this);
    displays = {};
    pw::invalidate_rect(hwnd);
    refresh_visibility();

    log_line("connecting to " + name + " at ws://" + address + "/ws");
    WindowSink sink{decode, events, shared, generation};
    auto started = services_.start_session(sink, address);
    std::optional<vd_session::SessionHandle> old;
    {
        // The lock covers only the exchange. The old handle is moved out and destroyed afterwards,
        // so the old session's shutdown doesn't run while others wait for session_mutex.
        std::lock_guard lock{shared->session_mutex};
        old = std::move(shared->session);
        shared->session.reset();
        if (started) shared->session = std::move(*started);
    }
    old.reset();  // the old session sees its channel close and ends
    // A failed start takes the same path as any other end: the event is queued with the new
    // generation, and on_session_ended shows the text and arms a retry if one is due.
    if (!started) sink.on_session_event({E::Ended{vd_session::SessionEnd::failed(started.error())}});
    mic::tick(*this);
}

void Window::reconnect(ReconnectReason reason) {
    thread.check();
    // The session state decides whether this reason warrants a restart now; if not, nothing
    // happens.
    if (!session.due(reason, pw::now())) return;
    log_line(std::string{reason_text(reason)} + ": reconnecting to " + shared->name() + " now");
    start_session();
}

CentreMessage Window::centre_message() const { return session.centre_message(name, shared->name()); }

std::string Window::status_line() const { return session.status_line(); }

// The screen shows only while connected, and the button only when the centre message asks for it.
// Call this after each change to session that can alter either.
void Window::refresh_visibility() {
    thread.check();
    const bool show_screen = session.is_connected();
    if (pw::is_window_visible(screen) != show_screen) {
        pw::show_window(screen, show_screen ? pw::Show::Show : pw::Show::Hide);
    }
    pw::show_window(button, centre_message().button ? pw::Show::Show : pw::Show::Hide);
    pw::invalidate_rect(hwnd);
}

void Window::drain_events() {
    thread.check();
    while (auto event = inbox_.try_recv()) handle_event(std::move(*event));
}

void Window::handle_event(WindowEvent event) {
    thread.check();
    // Events that carry no generation pass. A session event stamped 4 is dropped once the counter
    // stands at 5, so a replaced session can't alter the window.
    if (auto g = event.generation(); g && *g != shared->generation.load()) return;
    using vd_base::overloaded;
    // There is no catch-all lambda, so a new alternative in either variant won't compile until it
    // is handled here. The handlers get references into this function's own event and may move
    // parts out of it.
    std::visit(overloaded{
                   [&](WindowEvent::Session& s) {
                       std::visit(overloaded{
                                      [&](E::Welcome& e) { on_welcome(e); },
                                      [&](E::Connected&) { on_connected(); },
                                      [&](E::HostMic& e) { on_host_mic(e); },
                                      [&](E::MicChannelOpen&) { on_mic_channel_open(); },
                                      [&](E::Features& e) { on_features(e); },
                                      [&](E::Displays& e) { on_displays(e); },
                                      [&](E::ChannelOpen& e) { on_channel_open(e); },
                                      [&](E::ClipboardData& e) { on_clipboard_data(e); },
                                      [&](E::Path& e) { on_path(e); },
                                      [&](E::HostStats& e) { on_host_stats(e); },
                                      [&](E::Ended& e) { on_session_ended(e.end); },
                                      // The sink routes frames, shapes, sound and statistics
                                      // elsewhere; files and pass-through messages are not
                                      // the window's.
                                      [](E::VideoFrame&) {},
                                      [](E::CursorShape&) {},
                                      [](E::SoundPacket&) {},
                                      [](E::ReceiveStats&) {},
                                      [](E::FileData&) {},
                                      [](E::PassThrough&) {},
                                  },
                                  s.event.kind);
                   },
                   [&](WindowEvent::CursorShape& e) { on_cursor_shape(e); },
                   [&](WindowEvent::VideoLabel& e) { on_video_label(e); },
                   [&](WindowEvent::PictureSizeChanged&) { on_picture_size_changed(); },
                   [&](WindowEvent::Raise&) { on_raise(); },
                   [&](WindowEvent::NetworkChanged&) { on_network_changed(); },
                   [&](WindowEvent::MicLevel& e) { on_mic_level(e); },
                   [&](WindowEvent::AudioDevicesChanged&) { on_audio_devices_changed(); },
                   [&](WindowEvent::SamePcReady&) { on_same_pc_ready(); },
                   [&](WindowEvent::MicOpened& e) { on_mic_opened(e); },
                   [&](WindowEvent::MicEnded& e) { on_mic_ended(e); },
               },
               event.kind);
}

void Window::on_welcome(E::Welcome& welcome) {
    // Set first, since the log line below and later messages read the name from shared.
    shared->set_name(welcome.host);
    pw::set_window_text(hwnd, welcome.host);
    session.welcome(welcome.user);
    log_line("mic: " + shared->name() + "'s microphone is " + mic_state_text(welcome.mic));
    refresh_visibility();
    mic::host_state(*this, welcome.mic);
}

void Window::on_connected() {
    shared->session_live = true;
    input::update_hook(*this);
    const std::string host = shared->name();
    log_line("connected to " + host);
    session.connected();
    refresh_visibility();
    // Focus moves only if this window is already in front, so a reconnect in the background
    // doesn't pull it away from another program.
    if (pw::get_foreground_window() == hwnd) pw::set_focus(screen);
    (*callback)({SessionWindowEvent::Connected{id, host}});
    mic::tick(*this);
    // sound::apply runs again after each step that sound may be waiting for: here, in on_features,
    // when the sound channel opens and after the same-PC check. These can then come in any order.
    sound::apply(*this);
}

void Window::on_host_mic(const E::HostMic& e) {
    log_line("mic: " + shared->name() + " is " + std::string{vd_proto::signal::to_text(e.state)});
    mic::host_state(*this, e.state);
}

void Window::on_mic_channel_open() {
    mic.channel_open = true;
    mic::tick(*this);
}

void Window::on_features(const E::Features& f) {
    mic.features_known = true;
    sound.set_host_has_sound(f.features.has(vd_proto::signal::Feature::Sound));
    auto names = f.features.names();
    std::string can = names.empty() ? std::string{"nothing beyond M5"} : fmt::format("{}", fmt::join(names, ", "));
    log_line(shared->name() + " can: " + can);
    displays.set_features(f.features);
    // Comes after set_features, so that displays already knows what the host can do.
    send_view_size();
    sound::apply(*this);
}

void Window::on_displays(E::Displays& d) {
    if (auto line = displays.report(std::move(d.displays), d.current, shared->name())) log_line(*line);
    pw::invalidate_rect(hwnd);
}

void Window::on_channel_open(const E::ChannelOpen& c) {
    // Channels with labels other than "sound" and "clipboard" need nothing from the window here.
    if (c.label == "sound") {
        sound.channel_opened();
        sound::apply(*this);
    }
    if (c.label == "clipboard") clipboard.channel_opened(active);
}

void Window::on_clipboard_data(const E::ClipboardData& data) { clipboard.incoming(data.bytes); }

void Window::on_path(E::Path& p) {
    session.set_path(SessionPath{p.direct, std::move(p.label)});
    refresh_visibility();
}

void Window::on_host_stats(const E::HostStats& hs) { log_line("host  " + shared->name() + ": " + hs.message); }

void Window::on_session_ended(const vd_session::SessionEnd& end) {
    // The session's sink cleared the flag when the end left the session, but
    // a Connected drained after that set it again: the flag and the keyboard
    // grab follow the end here, on the window thread.
    shared->session_live = false;
    const std::string host = shared->name();
    auto outcome = session.ended(end, host, pw::now());
    log_line("session " + host + " ended: " + end.display());

    clipboard.end_session();
    sound::stop(*this);
    mic.channel_open = false;
    mic::tick(*this);
    input.clear();
    input::update_hook(*this);

    if (outcome.retry) {
        const double seconds = std::chrono::duration<double>(outcome.retry->delay).count();
        log_line(fmt::format("reconnecting to {} in {:.1f} s", host, seconds));
        // Arming comes before refresh_visibility, so that the centre message is built from a state
        // that includes the retry.
        session.armed(outcome.retry->serial);
        auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(outcome.retry->delay).count();
        // A delay under a millisecond is truncated to 0 and so raised to 1; the upper bound is the
        // largest 32-bit value, about 49 days. A delay of 2.5 s gives 2500.
        ms = std::clamp<long long>(ms, 1, 0xFFFF'FFFFLL);
        pw::set_timer(hwnd, timer::reconnect, std::chrono::milliseconds{ms});
    }
    refresh_visibility();
    (*callback)({SessionWindowEvent::Ended{id, outcome.text}});
}

void Window::on_cursor_shape(WindowEvent::CursorShape& c) {
    // The size is read now because the shape is moved away just below.
    const double w = c.shape.w;
    const double h = c.shape.h;
    if (host_cursor.set_shape(std::move(c.shape))) {
        log_line(fmt::format("cursor shapes arriving from {} ({}×{} pt)", shared->name(), w, h));
    }
    input::refresh_cursor(*this);
}

void Window::on_video_label(WindowEvent::VideoLabel& v) {
    session.set_video_label(std::move(v.text));
    refresh_visibility();
}

void Window::on_picture_size_changed() {
    host_cursor.drop();
    input::refresh_cursor(*this);
}

void Window::on_raise() {
    // A minimised window is restored first, since bringing it to the front alone need not open it.
    if (pw::is_iconic(hwnd)) pw::show_window(hwnd, pw::Show::Restore);
    pw::set_foreground_window(hwnd);
}

void Window::on_network_changed() { reconnect(ReconnectReason::NetworkChanged); }

void Window::on_mic_level(const WindowEvent::MicLevel& m) { mic::set_level(*this, m.level); }

void Window::on_audio_devices_changed() { mic::devices_changed(*this); }

void Window::on_same_pc_ready() { sound::apply(*this); }

void Window::on_mic_opened(WindowEvent::MicOpened& e) { mic::opened(*this, e.start, std::move(e.result)); }

void Window::on_mic_ended(const WindowEvent::MicEnded& e) { mic::ended(*this, e.start, e.why); }

void Window::send_view_size() {
    thread.check();
    // Measures the screen child, not the whole window, as that is where the picture is shown.
    const pw::Rect client = pw::get_client_rect(screen);
    displays::send_view_size(displays, *shared, client.width(), client.height());
}

void Window::on_reconnect_timer() {
    thread.check();
    // Nothing in start_session stops the timer, so it can still fire after the user has
    // reconnected by hand; retry_fires has the last word on whether this firing starts a session.
    if (session.retry_fires()) start_session();
}

void Window::watch_network() {
    thread.check();
    // The callback holds its own copy of events rather than the Window, and only queues. The
    // reconnect itself runs on the window's thread once the event is drained.
    auto watch = vd_platform::network::Watch::start([events = events] { events.send({WindowEvent::NetworkChanged{}}); });
    if (!watch) {
        // A failure is only logged: the window goes on without reconnecting at network changes.
        log_line("network: can't watch for changes (" + std::to_string(watch.error()) + ")");
        return;
    }
    network_ = std::move(*watch);
}

}  // namespace vd_viewer::win
