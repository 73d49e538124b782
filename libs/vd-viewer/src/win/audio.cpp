#include "vd_viewer/win/audio.hpp"

#include "vd_viewer/log.hpp"

namespace vd_viewer::win::audio {

namespace {

class NoAudio final : public Audio {
public:
    std::vector<InputDevice> list_inputs() override { return {}; }
    std::optional<InputDevice> default_input() override { return std::nullopt; }
    MicConsent mic_consent() override { return MicConsent::Unknown; }
    void watch_devices(const std::function<void()>&, const std::atomic<bool>&) override {
        log_line("audio devices: can't watch for changes (no device enumerator)");
    }
};

}  // namespace

std::shared_ptr<Audio> no_audio() {
    static const bool said = [] {
        log_line("audio: this build has no sound or microphone; the host's sound isn't played");
        return true;
    }();
    (void)said;
    return std::make_shared<NoAudio>();
}

}  // namespace vd_viewer::win::audio
