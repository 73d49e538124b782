// The session inside a window: starting and restarting it, its events, its
// end and the reconnection rules.

#include "vd_viewer/win/window.hpp"

#include "vd_viewer/log.hpp"
#include "vd_viewer/win/displays.hpp"

#include <vd_platform/win/window.hpp>

#include <fmt/format.h>

#include <algorithm>
#include <limits>

namespace vd_viewer::win {

namespace pw = vd_platform::win;
using E = vd_session::SessionEvent;

namespace {

std::string mic_state_text(const std::optional<vd_proto::signal::MicState>& state) {
    if (!state) return "not offered (no Vorn Desktop Microphone)";
    return std::string{vd_proto::signal::to_text(*state)};
}

}  // namespace

Window::~Window() { decode_thread.stop(); }

void Window::start_session() {
    const std::uint64_t generation = shared->generation.fetch_add(1) + 1;
    shared->session_live = false;
    input::update_hook(*this);
    detach_clipboard();

    phase = SessionPhase::connecting();
    status = "Connecting…";
    video_label.clear();
    path.reset();
    const auto now = pw::now();
    if (backoff.next_due || backoff.last_start || backoff.connected_since_start) {
        if (backoff.attempts != std::numeric_limits<std::uint32_t>::max()) ++backoff.attempts;
    }
    backoff.connected_since_start = false;
    ++backoff.serial;
    backoff.last_start = now;
    backoff.next_due.reset();

    stop_mic();
    mic.host_state.reset();
    mic.channel_open = false;
    mic.features_known = false;
    mic.level = 0;

    shared->mic_sending = false;
    input.mic_sending = false;
    input.clear();
    stop_host_sound();
    displays.clear();
    current_display.reset();
    sent_view.reset();
    pw::invalidate_rect(hwnd);

    mic_tick();
    refresh_visibility();

    log_line("connecting to " + name + " at ws://" + address + "/ws");
    WindowSink sink{decode, events, shared, generation};
    auto started = services.start_session(sink, address);
    std::optional<vd_session::SessionHandle> old;
    {
        std::lock_guard lock{shared->session_mutex};
        old = std::move(shared->session);
        shared->session.reset();
        if (started) shared->session = std::move(*started);
    }
    old.reset();  // the old session sees its channel close and ends
    if (!started) sink.on_session_event({E::Ended{vd_session::SessionEnd::failed(started.error())}});
}

void Window::reconnect(ReconnectReason reason) {
    if (!backoff.due(reason, phase.is_connected(), pw::now())) return;
    log_line(std::string{reason_text(reason)} + ": reconnecting to " + shared->name() + " now");
    start_session();
}

CentreMessage Window::centre_message() const {
    return win::centre_message(backoff.next_due.has_value(), phase, backoff.attempts, name, shared->name());
}

std::string Window::status_line() const {
    return win::status_line({phase, video_label, path, backoff.next_due.has_value(), backoff.attempts, status});
}

void Window::refresh_visibility() {
    const bool show_screen = phase.is_connected();
    if (pw::is_window_visible(screen) != show_screen) {
        pw::show_window(screen, show_screen ? pw::Show::Show : pw::Show::Hide);
    }
    pw::show_window(button, centre_message().button ? pw::Show::Show : pw::Show::Hide);
    pw::invalidate_rect(hwnd);
}

void Window::drain_events() {
    while (auto event = inbox.try_recv()) handle_event(std::move(*event));
}

void Window::handle_event(WindowEvent event) {
    if (auto g = event.generation(); g && *g != shared->generation.load()) return;

    if (auto* s = std::get_if<WindowEvent::Session>(&event.kind)) {
        auto& k = s->event.kind;
        if (auto* welcome = std::get_if<E::Welcome>(&k)) {
            shared->set_name(welcome->host);
            pw::set_window_text(hwnd, welcome->host);
            status = "Signed in as " + welcome->user;
            log_line("mic: " + shared->name() + "'s microphone is " + mic_state_text(welcome->mic));
            mic.host_state = welcome->mic;
            mic_tick();
            refresh_visibility();
        } else if (std::holds_alternative<E::Connected>(k)) {
            shared->session_live = true;
            input::update_hook(*this);
            const std::string host = shared->name();
            log_line("connected to " + host);
            phase = SessionPhase::connected();
            status = "Connected";
            backoff.exponent = 0;
            backoff.attempts = 0;
            backoff.last_start.reset();
            backoff.next_due.reset();
            backoff.connected_since_start = true;
            mic_tick();
            apply_host_sound();
            refresh_visibility();
            if (pw::get_foreground_window() == hwnd) pw::set_focus(screen);
            (*callback)({SessionWindowEvent::Connected{id, host}});
        } else if (auto* hm = std::get_if<E::HostMic>(&k)) {
            log_line("mic: " + shared->name() + " is " + std::string{vd_proto::signal::to_text(hm->state)});
            mic.host_state = hm->state;
            mic_tick();
        } else if (std::holds_alternative<E::MicChannelOpen>(k)) {
            mic.channel_open = true;
            mic_tick();
        } else if (auto* f = std::get_if<E::Features>(&k)) {
            mic.features_known = true;
            sound.host_supports = f->features.has(vd_proto::signal::Feature::Sound);
            apply_host_sound();
            auto names = f->features.names();
            std::string can = names.empty() ? std::string{"nothing beyond M5"} : fmt::format("{}", fmt::join(names, ", "));
            log_line(shared->name() + " can: " + can);
            features = f->features;
            displays::send_view_size(*this);
            pw::invalidate_rect(hwnd);
        } else if (auto* d = std::get_if<E::Displays>(&k)) {
            auto it = std::find_if(d->displays.begin(), d->displays.end(),
                                   [&](const auto& di) { return di.id == d->current; });
            if (it != d->displays.end()) {
                log_line(fmt::format("{} streams {} ({}×{}) of {} display(s)", shared->name(), it->name, it->w, it->h,
                                     d->displays.size()));
            }
            displays = std::move(d->displays);
            current_display = d->current;
            pw::invalidate_rect(hwnd);
        } else if (auto* c = std::get_if<E::ChannelOpen>(&k)) {
            if (c->label == "sound") {
                sound.channel_open = true;
                apply_host_sound();
            }
        } else if (auto* p = std::get_if<E::Path>(&k)) {
            path = SessionPath{p->direct, p->label};
            refresh_visibility();
        } else if (auto* hs = std::get_if<E::HostStats>(&k)) {
            log_line("host  " + shared->name() + ": " + hs->message);
        } else if (auto* ended = std::get_if<E::Ended>(&k)) {
            session_ended(ended->end);
        }
        return;
    }
    if (auto* c = std::get_if<WindowEvent::CursorShape>(&event.kind)) {
        const double w = c->shape.w;
        const double h = c->shape.h;
        if (host_cursor.set_shape(std::move(c->shape))) {
            log_line(fmt::format("cursor shapes arriving from {} ({}×{} pt)", shared->name(), w, h));
        }
        input::refresh_cursor(*this);
    } else if (auto* v = std::get_if<WindowEvent::VideoLabel>(&event.kind)) {
        video_label = std::move(v->text);
        refresh_visibility();
    } else if (std::holds_alternative<WindowEvent::PictureSizeChanged>(event.kind)) {
        host_cursor.drop();
        input::refresh_cursor(*this);
    } else if (std::holds_alternative<WindowEvent::Raise>(event.kind)) {
        if (pw::is_iconic(hwnd)) pw::show_window(hwnd, pw::Show::Restore);
        pw::set_foreground_window(hwnd);
    } else if (std::holds_alternative<WindowEvent::NetworkChanged>(event.kind)) {
        reconnect(ReconnectReason::NetworkChanged);
    } else if (auto* m = std::get_if<WindowEvent::MicLevel>(&event.kind)) {
        const bool was = mic.level > 0.02f;
        mic.level = m->level;
        if (was != (mic.level > 0.02f)) pw::invalidate_rect(hwnd);
    } else if (std::holds_alternative<WindowEvent::AudioDevicesChanged>(event.kind)) {
        auto old_default = mic.default_device;
        mic.devices = services.audio->list_inputs();
        mic.default_device = services.audio->default_input();
        if (mic.capturing) {
            bool changed = false;
            if (!mic.chosen) {
                auto id_of = [](const std::optional<audio::InputDevice>& d) { return d ? std::optional{d->id} : std::nullopt; };
                changed = id_of(old_default) != id_of(mic.default_device);
            } else {
                changed = std::none_of(mic.devices.begin(), mic.devices.end(),
                                       [&](const audio::InputDevice& d) { return d.id == *mic.chosen; });
            }
            if (changed) {
                log_line("mic: the input device changed; restarting capture");
                stop_mic();
                mic_tick();
            }
        }
    } else if (std::holds_alternative<WindowEvent::SamePcReady>(event.kind)) {
        apply_host_sound();
    }
}

void Window::session_ended(const vd_session::SessionEnd& end) {
    const std::string host = shared->name();
    const std::string text = end_text(end, host, phase.is_connected());
    log_line("session " + host + " ended: " + end.display());
    phase = SessionPhase::ended(text);
    status = text;

    mic.channel_open = false;
    detach_clipboard();
    stop_host_sound();
    input.clear();
    input::update_hook(*this);

    if (auto next = backoff.next_delay(end, pw::now())) {
        auto [serial, delay] = *next;
        const double seconds = std::chrono::duration<double>(delay).count();
        log_line(fmt::format("reconnecting to {} in {:.1f} s", host, seconds));
        reconnect_timer = serial;
        auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(delay).count();
        ms = std::clamp<long long>(ms, 1, 0xFFFF'FFFFLL);
        pw::set_timer(hwnd, timer::reconnect, std::chrono::milliseconds{ms});
    }
    mic_tick();
    refresh_visibility();
    (*callback)({SessionWindowEvent::Ended{id, text}});
}

void Window::on_reconnect_timer() {
    auto armed = std::exchange(reconnect_timer, std::nullopt);
    if (armed && *armed == backoff.serial && backoff.next_due) start_session();
}

void Window::stop_host_sound() {
    std::shared_ptr<audio::SoundPlayer> player;
    {
        std::lock_guard lock{shared->sound_mutex};
        player = std::move(shared->sound);
        shared->sound.reset();
    }
    if (player) player->stop();
    sound.playing = false;
}

}  // namespace vd_viewer::win
