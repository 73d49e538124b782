#include "vd_viewer/win/mic.hpp"

#include "vd_viewer/log.hpp"
#include "vd_viewer/win/window.hpp"

#include <vd_platform/win/menu.hpp>
#include <vd_platform/win/window.hpp>

#include <algorithm>

namespace vd_viewer::win::mic {

namespace {

namespace pw = vd_platform::win;
using vd_proto::signal::MicState;
using namespace std::chrono_literals;

// Below this the level glyph shows quiet.
constexpr float sound_level = 0.02f;
// Opens are at least this far apart: a server that fails every open is
// asked once a second, not at every event.
constexpr vd_base::Duration start_spacing = 1s;
// How long the window waits for the device watch's first lists.
constexpr auto lists_wait = 500ms;

void set_sending(Window& w, bool on) {
    w.shared->mic_sending.exchange(on);
    w.input.mic_sending = on;
}

// `deferred`: capture is wanted but must wait for the start spacing.
void arm_timer(Window& w, vd_base::Instant now, bool deferred) {
    auto next = w.mic.intent.next_check(now);
    if (deferred) {
        next = next ? std::min(*next, *w.mic.next_start) : *w.mic.next_start;
    }
    if (!next) return;
    auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(*next - now).count();
    ms = std::clamp<long long>(ms, 1, 0xFFFF'FFFFLL);
    pw::set_timer(w.hwnd, timer::mic, std::chrono::milliseconds{ms});
}

void start(Window& w, vd_base::Instant now) {
    auto& m = w.mic;
    const std::uint64_t number = ++m.starts;
    m.next_start = now + start_spacing;
    std::weak_ptr<Shared> shared = w.shared;
    const WindowEvents events = w.events;
    audio::CaptureOutlet outlet{
        // The window's current session, whichever it is now: the grace still sends.
        [shared](std::vector<std::uint8_t> packet) {
            if (auto s = shared.lock()) {
                s->with_session([&](const vd_session::SessionHandle& h) { h.send_mic(std::move(packet)); });
            }
        },
        [events](float peak) { events.send({WindowEvent::MicLevel{peak}}); },
        [events, number](std::expected<std::string, std::string> result) {
            events.send({WindowEvent::MicOpened{number, std::move(result)}});
        },
        [events, number](std::string why) { events.send({WindowEvent::MicEnded{number, std::move(why)}}); },
    };
    auto capture = w.audio().start_capture(m.chosen, std::move(outlet));
    if (!capture) {
        log_line("mic: can't capture: " + capture.error());
        return;
    }
    m.capture = MicBlock::Running{std::move(*capture), number, std::nullopt};
}

// Gives the default input as well, for the menu.
std::optional<audio::InputDevice> read_devices(Window& w) {
    auto lists = w.audio().devices(lists_wait);
    w.mic.devices = std::move(lists.inputs);
    w.mic.default_id = lists.default_input ? std::make_optional(lists.default_input->id) : std::nullopt;
    return lists.default_input;
}

}  // namespace

bool wanted(const Conditions& c) {
    if (c.consent != audio::MicConsent::Granted) return false;
    if (!c.host || *c.host == MicState::Missing) return false;
    const bool recording = *c.host == MicState::Listening || *c.host == MicState::Ready || c.in_grace;
    return recording && c.enabled && c.channel_open && c.live;
}

void tick(Window& w) {
    w.thread.check();
    auto& m = w.mic;
    const auto now = pw::now();
    const bool want = wanted(Conditions{w.audio().mic_consent(), m.intent.state(), m.intent.next_check(now).has_value(),
                                        m.enabled, m.channel_open, w.shared->session_live.load()});
    const bool may_start = !m.next_start || now >= *m.next_start;
    if (want && !m.capture && may_start) start(w, now);
    if (!want && m.capture) stop(w);
    arm_timer(w, now, want && !m.capture && !may_start);
    pw::invalidate_rect(w.hwnd);
}

void stop(Window& w) {
    w.thread.check();
    auto& m = w.mic;
    m.level = 0;
    auto capture = std::exchange(m.capture, std::nullopt);
    set_sending(w, false);
    if (!capture) return;
    if (capture->label) log_line("mic: stopped sending " + *capture->label);
    // Dropping it stops the thread; an open still in progress gives up.
    capture.reset();
}

void toggle(Window& w, bool enabled, std::optional<std::string> choice) {
    w.thread.check();
    auto& m = w.mic;
    m.enabled = enabled;
    if (choice) {
        std::optional<std::string> wanted_device = choice->empty() ? std::nullopt : std::make_optional(*choice);
        if (wanted_device != m.chosen) {
            m.chosen = std::move(wanted_device);
            stop(w);
        }
    }
    log_line("mic: " + std::string{enabled ? "on" : "off"} + " (" + m.chosen.value_or("default input") + ")");
    tick(w);
    (*w.callback)({SessionWindowEvent::Mic{m.enabled, m.chosen}});
}

void choose_device(Window& w, unsigned id) {
    w.thread.check();
    if (id == cmd_send) {
        toggle(w, !w.mic.enabled, std::nullopt);
    } else if (id == cmd_default) {
        toggle(w, true, std::string{});
    } else if (id == cmd_privacy) {
        open_privacy_settings();
    } else if (id >= cmd_first_device && id - cmd_first_device < w.mic.devices.size()) {
        toggle(w, true, w.mic.devices[id - cmd_first_device].id);
    }
}

std::optional<std::string> status_text(const Window& w) {
    const auto& m = w.mic;
    const auto state = m.intent.state();
    const std::string name = w.shared->name();
    if (state == MicState::Missing) {
        return "Vorn Desktop Microphone isn't installed on " + name + " yet: open Vorn Desktop Agent there to install it.";
    }
    if (!state && w.shared->session_live.load()) {
        if (m.features_known) {
            return name + " can't play a microphone: it has no Vorn Desktop Microphone (Windows hosts don't yet).";
        }
        return name + " runs an older Vorn Desktop Agent without microphone support.";
    }
    if (m.enabled && w.audio().mic_consent() == audio::MicConsent::Denied) {
        return "Windows doesn't let apps use the microphone. Turn it on in Settings → Privacy & security → "
               "Microphone (\"Let desktop apps access your microphone\").";
    }
    return std::nullopt;
}

void show_menu(Window& w, int left, int bottom) {
    w.thread.check();
    // The menu lists the devices as the watch last read them, not older.
    auto default_input = read_devices(w);
    MicMenuInputs in;
    in.sending = w.mic.enabled;
    in.chosen = w.mic.chosen;
    in.devices = w.mic.devices;
    in.default_device = std::move(default_input);
    in.status = status_text(w);
    in.consent = w.audio().mic_consent();
    pw::track_popup_menu(mic_menu(in), pw::client_to_screen(w.hwnd, {left, bottom}), w.hwnd);
}

void open_privacy_settings() {
    // Linux has no microphone switch for desktop programs, so the consent is
    // never denied and the menu never offers this; the line says it was asked.
    log_line("mic: opening the microphone privacy settings");
}

void watch(Window& w) {
    w.mic.watch = audio_watch::spawn(w.audio_services(), w.events);
    read_devices(w);
}

void session_started(Window& w) {
    auto& m = w.mic;
    m.capture.reset();
    m.intent = {};
    m.channel_open = false;
    m.features_known = false;
    m.level = 0;
    set_sending(w, false);
}

void host_state(Window& w, std::optional<MicState> state) {
    w.mic.intent.set(state, pw::now());
    tick(w);
}

void opened(Window& w, std::uint64_t start, std::expected<std::string, std::string> result) {
    auto& m = w.mic;
    if (!m.capture || m.capture->start != start) return;
    if (!result) {
        log_line("mic: can't capture: " + result.error());
        m.capture.reset();
        // The next tick tries again (a device change, the host, the user), a
        // second after this start at the earliest: a server that is away
        // costs one line, not one a second.
        pw::invalidate_rect(w.hwnd);
        return;
    }
    m.capture->label = *result;
    log_line("mic: sending " + *result + " to " + w.shared->name());
    set_sending(w, true);
    pw::invalidate_rect(w.hwnd);
}

void ended(Window& w, std::uint64_t start, const std::string& why) {
    auto& m = w.mic;
    if (!m.capture || m.capture->start != start) return;
    (void)why;  // the capture logged it
    stop(w);
    // Starts again once a device is there: now, or at the next device change.
    tick(w);
}

void devices_changed(Window& w) {
    auto& m = w.mic;
    const auto old_default = m.default_id;
    read_devices(w);
    if (m.capture) {
        const bool chosen_gone =
            m.chosen && std::none_of(m.devices.begin(), m.devices.end(), [&](const auto& d) { return d.id == *m.chosen; });
        const bool default_moved = !m.chosen && m.default_id != old_default;
        if (chosen_gone || default_moved) {
            log_line("mic: the input device changed; restarting capture");
            stop(w);
        }
    }
    tick(w);
}

void set_level(Window& w, float level) {
    const bool was = w.mic.level > sound_level;
    w.mic.level = level;
    if (was != (level > sound_level)) pw::invalidate_rect(w.hwnd);
}

}  // namespace vd_viewer::win::mic
