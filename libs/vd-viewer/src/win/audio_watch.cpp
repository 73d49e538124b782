#include "vd_viewer/win/audio_watch.hpp"

#include "vd_viewer/log.hpp"

#include <vd_base/thread.hpp>

namespace vd_viewer::win::audio_watch {

Watch::~Watch() {
    *stop_ = true;
    if (thread_.joinable()) thread_.join();
}

std::unique_ptr<Watch> spawn(std::shared_ptr<audio::Audio> audio, WindowEvents events) {
    auto stop = std::make_shared<std::atomic<bool>>(false);
    try {
        auto thread = vd_base::spawn_thread("vd-audio-watch", [audio = std::move(audio), events, stop] {
            audio->watch_devices([&] { events.send({WindowEvent::AudioDevicesChanged{}}); }, *stop);
        });
        return std::make_unique<Watch>(stop, std::move(thread));
    } catch (const std::system_error& e) {
        log_line(std::string{"audio devices: can't start watching ("} + e.what() + ")");
        return nullptr;
    }
}

}  // namespace vd_viewer::win::audio_watch
