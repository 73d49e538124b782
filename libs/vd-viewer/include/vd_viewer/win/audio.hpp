#pragma once
// The part of the audio subsystem a session window calls: the host-sound
// player the session's sink feeds, microphone capture, the capture devices
// for the microphone menu, the microphone permission, and the device watch.
// The window reaches them only through this interface, so it runs the same
// with the sound server, with no audio, and against a fake in tests.
//
// Nothing here waits on the sound server: a player opens its output on its
// own thread, a capture reports its open through `CaptureOutlet`, and the
// device lists are the watch thread's latest.

#include <vd_audio/devices/devices.hpp>
#include <vd_base/channel.hpp>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <expected>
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

struct DeviceLists {
    std::vector<InputDevice> inputs;
    std::optional<InputDevice> default_input;
    friend bool operator==(const DeviceLists&, const DeviceLists&) = default;
};

enum class MicConsent : std::uint8_t { Granted = 0, Unknown = 1, Denied = 2 };

// Plays the host's sound. `push_packet` is called under the `sound` lock of
// the window's shared record, on the session thread, and never waits on the
// sound server.
class SoundPlayer {
public:
    virtual ~SoundPlayer() = default;
    virtual void push_packet(std::span<const std::uint8_t> packet) = 0;
    // Stops the output and logs its summary. Called with no lock held.
    virtual void stop() = 0;
};

// Where a running capture's output and reports go; called on its threads.
struct CaptureOutlet {
    std::function<void(std::vector<std::uint8_t> packet)> packet;  // one media packet for the "mic" channel
    std::function<void(float peak)> level;
    // The device's name once it captures, or the sentence of why it can't.
    std::function<void(std::expected<std::string, std::string> opened)> opened;
    // The capture stopped by itself after it had opened.
    std::function<void(std::string why)> ended;
};

// A capture started; dropping it stops it (an open in progress gives up)
// and waits for its thread.
class Capture {
public:
    virtual ~Capture() = default;
};

using StopWatch = vd_audio::devices::StopWatch;

class Audio {
public:
    virtual ~Audio() = default;
    virtual std::unique_ptr<SoundPlayer> start_player(bool test_mode) = 0;
    // Returns at once; the open's outcome comes through the outlet. An error
    // here (no encoder, no thread) is a sentence for the log.
    virtual std::expected<std::unique_ptr<Capture>, std::string> start_capture(std::optional<std::string> device,
                                                                              CaptureOutlet outlet) = 0;
    // The watch thread's latest lists; before its first answer, waits up to
    // `limit` and gives empty lists.
    virtual DeviceLists devices(std::chrono::milliseconds limit) = 0;
    virtual MicConsent mic_consent() = 0;
    // The body of the device-watch thread: calls `changed` after every
    // device change until every sender of `stop` has gone, or logs why it
    // can't watch and returns. `cancel` is set before the senders go, and
    // gives up whatever the watch is waiting for.
    virtual void watch_devices(const std::function<void()>& changed, vd_base::Receiver<StopWatch>& stop,
                               const std::atomic<bool>& cancel) = 0;
};

// The sound server's devices (PulseAudio, or PipeWire's server of the same
// protocol), for one window: its own connection, so nothing of it outlives
// the window.
std::shared_ptr<Audio> system_audio();

// No devices, no permission, no watch, and a log line saying so.
std::shared_ptr<Audio> no_audio();

}  // namespace vd_viewer::win::audio
