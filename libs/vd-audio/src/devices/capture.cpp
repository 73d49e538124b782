/*
 * Captures the microphone on its own thread and feeds mono samples to a sender. start() builds the
 * encoder and the sender on the caller's thread, then spawns a thread that either runs the test
 * signal or finds a device, opens it and runs capture_loop(). Failures up to the spawn come back
 * from start(); later ones arrive through the CaptureEvents callbacks on the new thread. The
 * MicCapture handle and the thread share one object with the stop flag and the label, and stop()
 * raises the flag and joins.
 */
#include "vd_audio/devices/capture.hpp"

#include "vd_audio/devices/test_signal.hpp"

#include <vd_base/log.hpp>
#include <vd_base/thread.hpp>

#include <system_error>

namespace vd_audio::devices::capture {
namespace {

constexpr std::string_view target = "vd_audio::devices::capture";
constexpr auto open_limit = std::chrono::seconds{5};
constexpr auto event_wait = std::chrono::milliseconds{10};

// Tries the wanted device, then the default input, and opens it with one channel. A stop during
// the lookup or the opening returns without an event, so a failure that the stop itself caused
// isn't reported.
void run_capture_thread(Backend& backend, std::optional<std::string> id, sender::Sender& sender,
                        const std::atomic<bool>& stop, const Clock& clock, const CaptureEvents& events,
                        const std::function<void(std::string)>& set_label) {
    std::optional<Endpoint> device;
    if (id) {
        device = backend.endpoint(Flow::Capture, *id, &stop);
        if (!device && !stop.load()) vd_base::log::info(target, "mic: {} is gone; using the default input", *id);
    }
    if (!device) device = backend.default_endpoint(Flow::Capture, &stop);
    if (stop.load()) return;
    if (!device) {
        events.opened(std::unexpected(std::string{"no microphone found"}));
        return;
    }
    const std::string name = device->name.value_or("microphone");
    // The 5 s start after the device lookup, so a slow lookup doesn't use them up.
    const OpenLimit limit{std::chrono::steady_clock::now() + open_limit, &stop};
    auto client = backend.open_capture(*device, 1, limit);
    if (!client) {
        if (stop.load()) return;
        events.opened(std::unexpected(std::chrono::steady_clock::now() >= limit.deadline
                                          ? std::string{"the microphone didn't open in 5 s"}
                                          : "can't open " + name + ": " + client.error()));
        return;
    }
    // The label is set before `opened` is called, so a listener that reads it from there finds the
    // device's name.
    set_label(name);
    events.opened(name);
    const auto& info = (*client)->info();
    vd_base::log::info(target, "mic: capturing {} ({}, {} frames buffered)", name, info.description,
                       info.buffer_frames);
    if (auto done = capture_loop(**client, sender, stop, clock); !done) {
        vd_base::log::warn(target, "mic: capture of {} stopped: {}", name, done.error());
        events.ended(done.error());
    }
}

}  // namespace

// Averages interleaved channels into `staging`, replacing its contents. No samples means `frames`
// of silence, so a hole in the capture keeps its length; too few samples shorten the result to the
// whole frames present.
void downmix(std::span<const float> samples, std::size_t frames, std::size_t channels, std::vector<float>& staging) {
    staging.clear();
    if (samples.empty() || channels == 0) {
        staging.resize(frames, 0.0f);
        return;
    }
    frames = std::min(frames, samples.size() / channels);
    if (channels == 1) {
        staging.assign(samples.begin(), samples.begin() + static_cast<std::ptrdiff_t>(frames));
        return;
    }
    // Stereo samples 0.2 and 0.6 become (0.2 + 0.6) * 0.5 = 0.4.
    const float scale = 1.0f / static_cast<float>(channels);
    for (std::size_t f = 0; f < frames; ++f) {
        float sum = 0;
        for (std::size_t c = 0; c < channels; ++c) sum += samples[f * channels + c];
        staging.push_back(sum * scale);
    }
}

std::expected<void, std::string> capture_loop(CaptureClient& client, sender::Sender& sender,
                                              const std::atomic<bool>& stop, const Clock& clock) {
    std::vector<float> staging;
    staging.reserve(1920);
    const std::size_t channels = client.info().channels;
    if (auto ok = client.start(); !ok) return ok;
    while (!stop.load()) {
        client.wait(event_wait);
        // One wake may stand for several packets, so the client is read until it has none left.
        while (true) {
            auto packet = client.read();
            if (!packet) {
                client.stop();
                return std::unexpected(packet.error());
            }
            if (!*packet) break;
            downmix((*packet)->samples, (*packet)->frames, channels, staging);
            // Without a device time, the packet's frames ended just now.
            const Ticks staged = static_cast<Ticks>(staging.size()) * ticks_per_second / 48000;
            // The fallback time is now minus the packet's length, floored at 0: 480 samples are 10
            // ms, or 100000 ticks.
            const Ticks now = clock.now();
            sender.push_samples(staging, (*packet)->capture_time.value_or(now > staged ? now - staged : 0));
        }
    }
    client.stop();
    return {};
}

MicCapture& MicCapture::operator=(MicCapture&& other) noexcept {
    if (this != &other) {
        // The old thread must be joined first: assigning to a std::thread that is still joinable
        // terminates the program.
        stop();
        shared_ = std::move(other.shared_);
        thread_ = std::move(other.thread_);
    }
    return *this;
}

MicCapture::~MicCapture() { stop(); }

std::string MicCapture::label() const {
    std::lock_guard lock{shared_->mutex};
    return shared_->label;
}

void MicCapture::stop() {
    // A moved-from handle has no shared state and a stopped one has no joinable thread, so
    // repeated calls do nothing.
    if (!shared_ || !thread_.joinable()) return;
    shared_->stop = true;
    thread_.join();
    vd_base::log::info(target, "mic: stopped capturing {}", label());
}

std::expected<MicCapture, std::string> start(std::shared_ptr<Backend> backend, std::optional<std::string> device_id,
                                             sender::SendContext context, const Clock& clock, CaptureEvents events) {
    auto encoder = sender::mic_encoder();
    if (!encoder) return std::unexpected("no Opus encoder (" + encoder.error() + ")");
    MicCapture capture;
    capture.shared_ = std::make_shared<MicCapture::Shared>();
    auto sender = std::make_shared<sender::Sender>(std::move(*encoder), std::move(context), clock, clock.now());
    try {
        if (test_signal_enabled()) {
            capture.shared_->label = "test signal";
            vd_base::log::info(target, "mic: sending the test signal (1 kHz beep on every whole second of the host clock)");
            capture.thread_ = vd_base::spawn_thread(
                "vd-mic-test-signal", [shared = capture.shared_, sender = std::move(sender), &clock, events] {
                    events.opened(std::string{"test signal"});
                    run_test_signal(*sender, shared->stop, clock);
                });
        } else {
            // The thread owns the sender and shares the state and the backend, but holds `clock`
            // by reference, so the clock must outlive it.
            capture.thread_ = vd_base::spawn_thread(
                "vd-mic-capture", [shared = capture.shared_, sender = std::move(sender), backend = std::move(backend),
                                   id = std::move(device_id), &clock, events] {
                    run_capture_thread(*backend, id, *sender, shared->stop, clock, events, [&](std::string name) {
                        std::lock_guard lock{shared->mutex};
                        shared->label = std::move(name);
                    });
                });
        }
    } catch (const std::system_error& e) {
        return std::unexpected(std::string{e.what()});
    }
    return capture;
}

}  // namespace vd_audio::devices::capture
