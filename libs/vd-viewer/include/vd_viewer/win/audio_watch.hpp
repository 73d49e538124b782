#pragma once
// The audio-device watch of a session window: a thread, "vd-audio-watch",
// that turns every device change into WindowEvent 24. Dropping the handle
// ends the watch.

#include "vd_viewer/win/audio.hpp"
#include "vd_viewer/win/events.hpp"

#include <atomic>
#include <memory>
#include <thread>

namespace vd_viewer::win::audio_watch {

class Watch {
public:
    Watch(std::shared_ptr<std::atomic<bool>> stop, std::thread thread)
        : stop_(std::move(stop)), thread_(std::move(thread)) {}
    ~Watch();
    Watch(const Watch&) = delete;
    Watch& operator=(const Watch&) = delete;

private:
    std::shared_ptr<std::atomic<bool>> stop_;
    std::thread thread_;
};

// None when the thread could not be started; the window works on without it.
std::unique_ptr<Watch> spawn(std::shared_ptr<audio::Audio> audio, WindowEvents events);

}  // namespace vd_viewer::win::audio_watch
