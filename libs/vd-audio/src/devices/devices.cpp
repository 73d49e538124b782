/*
 * Lists input devices, checks microphone consent and keeps the device lists up to date.
 * watch_devices() reads the lists once, publishes them to a DeviceCell and repeats this at each
 * change the backend reports; other threads take the newest lists from the cell.
 */
#include "vd_audio/devices/devices.hpp"

#include <vd_base/log.hpp>

#include <algorithm>
#include <cstdlib>

namespace vd_audio::devices {
namespace {

constexpr std::string_view target = "vd_audio::devices";

InputDevice to_input(const Endpoint& e, std::int32_t index) { return {e.id, e.name.value_or(e.id), index}; }

// Compares ASCII letters without regard to case: "Deny" and "DENY" match, "denied" fails on its
// length.
bool says_deny(const std::string& v) {
    return v.size() == 4 && std::equal(v.begin(), v.end(), "deny", [](char a, char b) {
               return (a >= 'A' && a <= 'Z' ? static_cast<char>(a - 'A' + 'a') : a) == b;
           });
}

}  // namespace

std::optional<InputDevice> default_input(Backend& backend, const std::atomic<bool>* cancel) {
    auto e = backend.default_endpoint(Flow::Capture, cancel);
    if (!e) return std::nullopt;
    // Index -1 marks the default; listed inputs count from 0.
    return to_input(*e, -1);
}

std::vector<InputDevice> list_inputs(Backend& backend, const std::atomic<bool>* cancel) {
    std::vector<InputDevice> out;
    std::int32_t index = 0;
    for (const auto& e : backend.endpoints(Flow::Capture, cancel)) out.push_back(to_input(e, index++));
    return out;
}

// One "deny" in the three places is enough; a place without a value doesn't deny.
MicConsent mic_consent(const ConsentReader& read) {
    if (std::getenv("VD_MIC_TEST") != nullptr) return MicConsent::Allowed;
    for (auto place : {ConsentPlace::Machine, ConsentPlace::User, ConsentPlace::UserUnpackaged}) {
        if (auto v = read(place); v && says_deny(*v)) return MicConsent::Denied;
    }
    return MicConsent::Allowed;
}

MicConsent mic_consent() {
    return mic_consent([](ConsentPlace) { return std::optional<std::string>{}; });
}

void DeviceCell::publish(DeviceLists lists) {
    {
        std::lock_guard lock{mutex_};
        lists_ = std::move(lists);
    }
    ready_.notify_all();
}

DeviceLists DeviceCell::latest(std::chrono::milliseconds limit) {
    std::unique_lock lock{mutex_};
    // Waits for the first publish at most; once lists exist it returns at once, and a timeout
    // gives empty lists.
    ready_.wait_for(lock, limit, [&] { return lists_.has_value(); });
    return lists_.value_or(DeviceLists{});
}

void watch_devices(Backend& backend, DeviceCell& cell, const std::function<void()>& changed,
                   vd_base::Receiver<StopWatch>& stop, const std::atomic<bool>* cancel) {
    auto read = [&] { cell.publish({list_inputs(backend, cancel), default_input(backend, cancel)}); };
    read();
    if (cancel && cancel->load()) return;
    backend.watch(
        [&] {
            read();
            changed();
        },
        [&](std::chrono::milliseconds wait) {
            auto r = stop.recv_timeout(wait);
            // A dropped stop sender counts as a stop, so the watch can't outlive its owner's
            // channel.
            return r.has_value() || r.error() == vd_base::RecvTimeoutError::Disconnected;
        },
        [](std::string_view why) { vd_base::log::warn(target, "audio devices: can't watch for changes: {}", why); },
        cancel);
}

}  // namespace vd_audio::devices
