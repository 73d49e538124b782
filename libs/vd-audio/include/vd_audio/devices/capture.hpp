#pragma once
// Microphone capture: while the session window sends the microphone, a
// thread of its own ("vd-mic-capture") opens the chosen or the default
// input, reads its packets, makes them 48000 Hz mono with a capture time and
// feeds the sender; with `VD_MIC_TEST` the test signal ("vd-mic-test-signal")
// stands in for the microphone.
//
// Starting does not wait for the device: the window thread must never block
// on the sound server (it may hold the keyboard grab). The outcome of the
// open, and a capture that ends by itself (a device or the server gone),
// come back through `CaptureEvents`, from the capture thread.

#include "vd_audio/clock.hpp"
#include "vd_audio/devices/backend.hpp"
#include "vd_audio/sender.hpp"

#include <atomic>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <thread>
#include <vector>

namespace vd_audio::devices::capture {

struct CaptureEvents {
    // The device's name once it captures, or the whole sentence of why it can't.
    std::function<void(std::expected<std::string, std::string> opened)> opened;
    // The capture stopped by itself after it had opened.
    std::function<void(std::string why)> ended;
};

class MicCapture {
public:
    MicCapture(MicCapture&&) noexcept = default;
    MicCapture& operator=(MicCapture&&) noexcept;
    ~MicCapture();

    // The device's name once it opened, "test signal", or "microphone" before.
    std::string label() const;
    // Stops the thread (an open in progress gives up) and waits for it.
    void stop();

private:
    friend std::expected<MicCapture, std::string> start(std::shared_ptr<Backend>, std::optional<std::string>,
                                                        sender::SendContext, const Clock&, CaptureEvents);
    struct Shared {
        std::atomic<bool> stop{false};
        std::mutex mutex;
        std::string label = "microphone";
    };
    MicCapture() = default;

    std::shared_ptr<Shared> shared_;
    std::thread thread_;
};

// Makes the encoder and the sender and starts the thread; fails only with
// "no Opus encoder ({})" or when the thread cannot be started.
std::expected<MicCapture, std::string> start(std::shared_ptr<Backend> backend, std::optional<std::string> device_id,
                                             sender::SendContext context, const Clock& clock, CaptureEvents events);

// Mixes one device packet to mono into `staging` (cleared first); an empty
// packet (marked silent) gives zeros of its length.
void downmix(std::span<const float> samples, std::size_t frames, std::size_t channels, std::vector<float>& staging);

// Reads the client until `stop`; gives the error that ended it early.
std::expected<void, std::string> capture_loop(CaptureClient& client, sender::Sender& sender,
                                              const std::atomic<bool>& stop, const Clock& clock);

}  // namespace vd_audio::devices::capture
