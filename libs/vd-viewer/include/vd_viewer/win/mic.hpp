#pragma once
// The microphone's home in a session window: what the host says of its
// microphone, the capture devices and the user's saved choice. This build
// captures nothing, so nothing is ever sent: the button and the menu do
// nothing and the glyph stays off until microphone capture exists. Window
// thread only.

#include "vd_viewer/win/audio.hpp"
#include "vd_viewer/win/audio_watch.hpp"

#include <vd_proto/signal.hpp>

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace vd_viewer::win {

class Microphone {
public:
    Microphone() = default;
    // The launcher's settings: sending wanted, and the chosen device (none: the default input).
    Microphone(bool wanted, std::optional<std::string> chosen) : wanted_(wanted), chosen_(std::move(chosen)) {}

    void watch(std::unique_ptr<audio_watch::Watch> watch) { watch_ = std::move(watch); }
    // Ends the device watch (the window is going).
    void stop_watching() { watch_.reset(); }

    // A new session knows nothing yet of the host's microphone.
    void session_started();
    void session_ended() { channel_open_ = false; }
    void set_host_state(std::optional<vd_proto::signal::MicState> state) { host_state_ = state; }
    void channel_opened() { channel_open_ = true; }
    void features_arrived() { features_known_ = true; }
    // The input level; true when it crossed the line between quiet and sound.
    bool set_level(float level);
    // Reads the devices again after a change.
    void devices_changed(audio::Audio& audio);

    // Whether the microphone goes to the host now: never in this build.
    bool sending() const { return false; }
    bool capturing() const { return false; }
    float level() const { return level_; }
    const std::optional<vd_proto::signal::MicState>& host_state() const { return host_state_; }
    bool wanted() const { return wanted_; }

private:
    std::unique_ptr<audio_watch::Watch> watch_;
    bool wanted_ = false;  // the saved setting, for when capture exists
    std::optional<std::string> chosen_;
    std::optional<vd_proto::signal::MicState> host_state_;
    float level_ = 0;
    bool channel_open_ = false;
    bool features_known_ = false;
    std::vector<audio::InputDevice> devices_;
    std::optional<audio::InputDevice> default_device_;
};

}  // namespace vd_viewer::win
