#pragma once
// The microphone's home in a session window: the user's choices (on or off,
// which input), what the host says of its microphone, the capture devices as
// the device watch last listed them, and the capture while one runs. One
// rule, `mic::tick`, decides whether capture runs, and it runs again
// whenever one of its inputs changes. Window thread only.
//
// A capture is started without waiting for its device: it reports its open
// (WindowEvent 26) and an end of its own (27) as window events, marked with
// the number of the start they belong to. Starts are at least a second
// apart and one at a time, so a sound server that fails every open costs a
// line a second at most, never a pile of threads.

#include "vd_viewer/win/audio.hpp"
#include "vd_viewer/win/audio_watch.hpp"

#include <vd_audio/intent.hpp>
#include <vd_base/time.hpp>
#include <vd_proto/signal.hpp>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace vd_viewer::win {

class Window;

namespace mic {

// Menu command ids of the microphone menu.
inline constexpr int cmd_send = 500;
inline constexpr int cmd_default = 501;
inline constexpr int cmd_privacy = 502;
inline constexpr int cmd_first_device = 510;

// The rule's inputs, apart from the clock.
struct Conditions {
    audio::MicConsent consent = audio::MicConsent::Unknown;
    std::optional<vd_proto::signal::MicState> host;
    bool in_grace = false;  // the host stopped listening less than 10 s ago
    bool enabled = false;
    bool channel_open = false;
    bool live = false;
};
// Whether capture should run.
bool wanted(const Conditions& c);

struct MicBlock {
    // The launcher's settings: sending wanted, and the chosen device (none: the default input).
    MicBlock(bool enabled_setting, std::optional<std::string> chosen_setting)
        : chosen(std::move(chosen_setting)), enabled(enabled_setting) {}

    std::unique_ptr<audio_watch::Watch> watch;
    std::vector<audio::InputDevice> devices;
    std::optional<std::string> chosen;
    struct Running {
        std::unique_ptr<audio::Capture> handle;
        std::uint64_t start = 0;
        std::optional<std::string> label;  // the device's name once it opened
    };
    std::optional<Running> capture;
    std::optional<std::string> default_id;
    vd_audio::intent::MicIntent intent;
    float level = 0;
    bool enabled = false;
    bool channel_open = false;
    bool features_known = false;
    // Numbers the starts; a report of any other start is stale.
    std::uint64_t starts = 0;
    // No start before this.
    std::optional<vd_base::Instant> next_start;

    // Capture opened and sending.
    bool capturing() const { return capture && capture->label; }
};

// Starts or stops capture as the rule says, re-arms timer 4, repaints.
void tick(Window& w);
// The user's switch and device choice; none keeps `chosen`, an empty id is the default input.
void toggle(Window& w, bool enabled, std::optional<std::string> choice);
// WM_COMMAND 500 to 999.
void choose_device(Window& w, unsigned id);
// Stops capture.
void stop(Window& w);
// A problem the user should know about.
std::optional<std::string> status_text(const Window& w);
// The chevron: the menu under the title bar.
void show_menu(Window& w, int left, int bottom);
void open_privacy_settings();

// Starts the device watch and reads the devices it found.
void watch(Window& w);

// The window's handlers.
void session_started(Window& w);
void host_state(Window& w, std::optional<vd_proto::signal::MicState> state);
void opened(Window& w, std::uint64_t start, std::expected<std::string, std::string> result);
void ended(Window& w, std::uint64_t start, const std::string& why);
void devices_changed(Window& w);
// The input level; repaints when it crossed the line between quiet and sound.
void set_level(Window& w, float level);

}  // namespace mic
}  // namespace vd_viewer::win
