#pragma once
// The part of the audio subsystem a session window calls: the host-sound
// player the session's sink feeds, the capture devices for the microphone
// menu, the microphone permission, and the device watch. The window reaches
// them only through this interface, so it runs the same with the real audio
// subsystem, with none, and against a fake in tests.

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace vd_viewer::win::audio {

struct InputDevice {
    std::string id;    // the endpoint id
    std::string name;  // the friendly name
    friend bool operator==(const InputDevice&, const InputDevice&) = default;
};

enum class MicConsent : std::uint8_t { Granted = 0, Unknown = 1, Denied = 2 };

// Plays the host's sound. Called under the `sound` lock of the window's
// shared record, on the session thread.
class SoundPlayer {
public:
    virtual ~SoundPlayer() = default;
    virtual void push_packet(std::span<const std::uint8_t> packet) = 0;
    // Stops the output and logs its summary.
    virtual void stop() = 0;
};

class Audio {
public:
    virtual ~Audio() = default;
    virtual std::vector<InputDevice> list_inputs() = 0;
    virtual std::optional<InputDevice> default_input() = 0;
    virtual MicConsent mic_consent() = 0;
    // The body of the device-watch thread: calls `changed` at every device
    // change until `stop` is set, or logs why it can't watch and returns.
    virtual void watch_devices(const std::function<void()>& changed, const std::atomic<bool>& stop) = 0;
};

// The stand-in while this program has no audio subsystem: no devices, no
// permission, no watch, and a log line saying so.
std::shared_ptr<Audio> no_audio();

}  // namespace vd_viewer::win::audio
