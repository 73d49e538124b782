#pragma once
// What the session window asks of the audio devices: the inputs for its
// microphone menu, the default input, the microphone consent, and the
// device watch. The lists are read on the watch thread, which keeps the
// latest answer in a `DeviceCell`: the window reads that, never the sound
// server, so a hung server cannot stall it (or the keyboard grab it holds).

#include "vd_audio/devices/backend.hpp"

#include <vd_base/channel.hpp>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace vd_audio::devices {

// `cancel`, when set, gives the question up early.
std::optional<InputDevice> default_input(Backend& backend, const std::atomic<bool>* cancel = nullptr);
std::vector<InputDevice> list_inputs(Backend& backend, const std::atomic<bool>* cancel = nullptr);

// Where the operating system may record that desktop programs must not use
// the microphone, read in this order. Linux has no such setting.
enum class ConsentPlace { Machine, User, UserUnpackaged };
using ConsentReader = std::function<std::optional<std::string>(ConsentPlace)>;
// `Denied` when a place says exactly "deny" (any case) before any other
// place decides; `Allowed` otherwise, and always with `VD_MIC_TEST` set.
MicConsent mic_consent(const ConsentReader& read);
// This machine's answer: nothing to read, so `Allowed`.
MicConsent mic_consent();

struct DeviceLists {
    std::vector<InputDevice> inputs;
    std::optional<InputDevice> default_input;
    friend bool operator==(const DeviceLists&, const DeviceLists&) = default;
};

// The watch thread's latest lists, shared with the window.
class DeviceCell {
public:
    void publish(DeviceLists lists);
    // The latest lists; before the first answer, waits for it up to `limit`
    // and gives empty lists when it does not come.
    DeviceLists latest(std::chrono::milliseconds limit = std::chrono::milliseconds{500});

private:
    std::mutex mutex_;
    std::condition_variable ready_;
    std::optional<DeviceLists> lists_;
};

struct StopWatch {};

// The body of "vd-audio-watch": publishes the lists at once and again after
// every device change, then calls `changed`; ends when every sender of
// `stop` has gone (or one sends). `cancel`, set before the senders go, also
// gives up a question the server is slow to answer, so the watch's owner
// never waits for a hung server.
void watch_devices(Backend& backend, DeviceCell& cell, const std::function<void()>& changed,
                   vd_base::Receiver<StopWatch>& stop, const std::atomic<bool>* cancel = nullptr);

}  // namespace vd_audio::devices
