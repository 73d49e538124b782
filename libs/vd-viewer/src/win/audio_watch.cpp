#include "vd_viewer/win/audio_watch.hpp"

#include "vd_viewer/log.hpp"

#include <vd_base/thread.hpp>

namespace vd_viewer::win::audio_watch {

Watch::~Watch() {
    // The watch ends when its stop channel has no sender left.
    stop_ = {};
    if (thread_.joinable()) thread_.join();
}

std::unique_ptr<Watch> spawn(std::shared_ptr<audio::Audio> audio, WindowEvents events) {
    auto [tx, rx] = vd_base::channel<audio::StopWatch>();
    try {
        auto thread = vd_base::spawn_thread(
            "vd-audio-watch", [audio = std::move(audio), events, rx = std::make_shared<decltype(rx)>(std::move(rx))] {
                audio->watch_devices([&] { events.send({WindowEvent::AudioDevicesChanged{}}); }, *rx);
            });
        return std::make_unique<Watch>(std::move(tx), std::move(thread));
    } catch (const std::system_error& e) {
        log_line(std::string{"audio devices: can't start watching ("} + e.what() + ")");
        return nullptr;
    }
}

}  // namespace vd_viewer::win::audio_watch
