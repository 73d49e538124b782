#pragma once
// The device layer: what microphone capture, sound playback and the device
// watch ask of the machine's sound system, in the vocabulary they are
// written in (endpoints, a shared-mode client with its event, packets with a
// capture time). One real backend (the sound server) and fakes for tests
// sit behind it; the capture loop, the render fill, the player's watch and
// the device menus above it are written once and name no sound library.
//
// All times are the host clock (`vd_audio::Ticks`). Every call that can
// wait has a time-out, so no thread is left behind when the server hangs.

#include "vd_audio/clock.hpp"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace vd_audio::devices {

enum class Flow { Capture, Render };

// One device as the sound system names it: a stable id and the name shown.
struct Endpoint {
    std::string id;
    std::optional<std::string> name;  // none when the device has none
};

// One entry of the microphone menu.
struct InputDevice {
    std::string id;
    std::string name;     // the friendly name, or the id without one
    std::int32_t index;   // position among the active inputs; -1 for the default
    friend bool operator==(const InputDevice&, const InputDevice&) = default;
};

enum class MicConsent { Allowed, Denied };

// What an opened client reports about itself.
struct ClientInfo {
    std::string description;     // "native, {}-frame period" or the converted path's text
    std::size_t channels;        // may differ from those asked for
    std::size_t buffer_frames;
};

// A packet read from a capture client, valid until the next read.
struct CapturePacket {
    std::span<const float> samples;   // frames x channels; empty when the device marked it silent
    std::size_t frames;
    std::optional<Ticks> capture_time;  // none when the device could not time it
};

// How long an open may take, and the flag that gives it up early (a stop
// that comes while the device is still opening).
struct OpenLimit {
    std::chrono::steady_clock::time_point deadline;
    const std::atomic<bool>* cancel = nullptr;

    bool expired() const {
        return std::chrono::steady_clock::now() >= deadline || (cancel != nullptr && cancel->load());
    }
};

class CaptureClient {
public:
    virtual ~CaptureClient();
    virtual const ClientInfo& info() const = 0;
    virtual std::expected<void, std::string> start() = 0;
    // Up to `timeout` for the client's event; whether it came does not matter.
    virtual void wait(std::chrono::milliseconds timeout) = 0;
    // The next waiting packet, or none when the client has nothing more now.
    virtual std::expected<std::optional<CapturePacket>, std::string> read() = 0;
    virtual void stop() = 0;
};

class RenderClient {
public:
    virtual ~RenderClient();
    virtual const ClientInfo& info() const = 0;
    virtual std::expected<void, std::string> start() = 0;
    // True when the client asked for audio within `timeout`.
    virtual bool wait(std::chrono::milliseconds timeout) = 0;
    // The frames the device can take now (its buffer less what is queued).
    virtual std::expected<std::size_t, std::string> writable() = 0;
    // Lends `fill` a device buffer of `frames` x channels samples, then queues it.
    virtual std::expected<void, std::string> write(std::size_t frames, const std::function<void(std::span<float>)>& fill) = 0;
    virtual void stop() = 0;
};

class Backend {
public:
    virtual ~Backend();
    // The default device of a flow; none when there is none or it can't be
    // read. `cancel`, when set, gives the question up early.
    virtual std::optional<Endpoint> default_endpoint(Flow flow, const std::atomic<bool>* cancel = nullptr) = 0;
    // That device when it is present and usable; none otherwise.
    virtual std::optional<Endpoint> endpoint(Flow flow, std::string_view id, const std::atomic<bool>* cancel = nullptr) = 0;
    // The usable devices of a flow in the system's order; empty when they can't be read.
    virtual std::vector<Endpoint> endpoints(Flow flow, const std::atomic<bool>* cancel = nullptr) = 0;
    // Both give up with an error when `limit` expires or is cancelled.
    virtual std::expected<std::unique_ptr<CaptureClient>, std::string> open_capture(const Endpoint& device,
                                                                                    std::size_t channels,
                                                                                    const OpenLimit& limit) = 0;
    virtual std::expected<std::unique_ptr<RenderClient>, std::string> open_render(const Endpoint& device,
                                                                                  std::size_t channels,
                                                                                  const OpenLimit& limit) = 0;
    // Calls `changed` on the calling thread after every device change until
    // `stopped` (which waits up to the time it is given) says so. A sound
    // server that goes away is one change, and so is its coming back; while
    // it is away the watch keeps trying. `lost` is told why, once per outage.
    // `cancel`, when set, gives a connection attempt up early.
    virtual void watch(const std::function<void()>& changed,
                       const std::function<bool(std::chrono::milliseconds)>& stopped,
                       const std::function<void(std::string_view why)>& lost,
                       const std::atomic<bool>* cancel = nullptr) = 0;
};

}  // namespace vd_audio::devices
