#include "vd_viewer/win/mic.hpp"

namespace vd_viewer::win {

namespace {

// Below this the level glyph shows quiet.
constexpr float sound_level = 0.02f;

}  // namespace

void Microphone::session_started() {
    host_state_.reset();
    channel_open_ = false;
    features_known_ = false;
    level_ = 0;
}

bool Microphone::set_level(float level) {
    const bool was = level_ > sound_level;
    level_ = level;
    return was != (level_ > sound_level);
}

void Microphone::devices_changed(audio::Audio& audio) {
    devices_ = audio.list_inputs();
    default_device_ = audio.default_input();
}

}  // namespace vd_viewer::win
