#include "vd_viewer/win/audio_watch.hpp"

#include "vd_viewer/log.hpp"

#include <vd_base/thread.hpp>

namespace vd_viewer::win::audio_watch {

Watch::~Watch() {
    // A question to a hung server is given up; then the watch ends, since its
    // stop channel has no sender left.
    *cancel_ = true;
    stop_ = {};
    if (thread_.joinable()) thread_.join();
}

std::unique_ptr<Watch> spawn(std::shared_ptr<audio::Audio> audio, WindowEvents events) {
    auto [tx, rx] = vd_base::channel<audio::StopWatch>();
    auto cancel = std::make_shared<std::atomic<bool>>(false);
    try {
        auto thread = vd_base::spawn_thread("vd-audio-watch", [audio = std::move(audio), events, cancel,
                                                               rx = std::make_shared<decltype(rx)>(std::move(rx))] {
            audio->watch_devices([&] { events.send({WindowEvent::AudioDevicesChanged{}}); }, *rx, *cancel);
        });
        return std::make_unique<Watch>(std::move(tx), std::move(cancel), std::move(thread));
    } catch (const std::system_error& e) {
        log_line(std::string{"audio devices: can't start watching ("} + e.what() + ")");
        return nullptr;
    }
}

}  // namespace vd_viewer::win::audio_watch
