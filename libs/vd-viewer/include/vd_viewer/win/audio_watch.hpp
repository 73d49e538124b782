#pragma once
// The audio-device watch of a session window: a thread, "vd-audio-watch",
// that keeps the device lists the window reads and turns every device change
// into WindowEvent 24. Dropping the handle ends the watch and waits for its
// thread.

#include "vd_viewer/win/audio.hpp"
#include "vd_viewer/win/events.hpp"

#include <vd_base/channel.hpp>

#include <atomic>
#include <memory>
#include <thread>

namespace vd_viewer::win::audio_watch {

class Watch {
public:
    Watch(vd_base::Sender<audio::StopWatch> stop, std::shared_ptr<std::atomic<bool>> cancel, std::thread thread)
        : stop_(std::move(stop)), cancel_(std::move(cancel)), thread_(std::move(thread)) {}
    ~Watch();
    Watch(const Watch&) = delete;
    Watch& operator=(const Watch&) = delete;

private:
    vd_base::Sender<audio::StopWatch> stop_;
    std::shared_ptr<std::atomic<bool>> cancel_;
    std::thread thread_;
};

// None when the thread could not be started; the window works on without it.
std::unique_ptr<Watch> spawn(std::shared_ptr<audio::Audio> audio, WindowEvents events);

}  // namespace vd_viewer::win::audio_watch
