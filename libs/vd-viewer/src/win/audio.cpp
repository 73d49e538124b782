#include "vd_viewer/win/audio.hpp"

#include "vd_viewer/log.hpp"

#include <vd_audio/devices/capture.hpp>
#include <vd_audio/devices/devices.hpp>
#include <vd_audio/devices/playback.hpp>
#include <vd_audio/devices/pulse.hpp>

namespace vd_viewer::win::audio {

namespace {

namespace devices = vd_audio::devices;

class ServerPlayer final : public SoundPlayer {
public:
    explicit ServerPlayer(devices::playback::Player player) : player_(std::move(player)) {}
    void push_packet(std::span<const std::uint8_t> packet) override { player_.push_packet(packet); }
    void stop() override { player_.stop(); }

private:
    devices::playback::Player player_;
};

class ServerCapture final : public Capture {
public:
    explicit ServerCapture(devices::capture::MicCapture capture) : capture_(std::move(capture)) {}

private:
    devices::capture::MicCapture capture_;
};

InputDevice to_window(const devices::InputDevice& d) { return {d.id, d.name}; }

class ServerAudio final : public Audio {
public:
    std::unique_ptr<SoundPlayer> start_player(bool test_mode) override {
        return std::make_unique<ServerPlayer>(
            devices::playback::Player::start(test_mode, backend_, devices::system_clock()));
    }

    std::expected<std::unique_ptr<Capture>, std::string> start_capture(std::optional<std::string> device,
                                                                      CaptureOutlet outlet) override {
        // One second before now, so the first level goes out at once.
        const auto now = devices::host_clock();
        const vd_audio::Ticks level_at = now > vd_audio::ticks_per_second ? now - vd_audio::ticks_per_second : 0;
        auto capture = devices::capture::start(
            backend_, std::move(device),
            vd_audio::sender::SendContext{std::move(outlet.packet), std::move(outlet.level), level_at},
            devices::system_clock(),
            devices::capture::CaptureEvents{std::move(outlet.opened), std::move(outlet.ended)});
        if (!capture) return std::unexpected(capture.error());
        return std::make_unique<ServerCapture>(std::move(*capture));
    }

    DeviceLists devices(std::chrono::milliseconds limit) override {
        auto lists = cell_.latest(limit);
        DeviceLists out;
        for (const auto& d : lists.inputs) out.inputs.push_back(to_window(d));
        if (lists.default_input) out.default_input = to_window(*lists.default_input);
        return out;
    }

    MicConsent mic_consent() override {
        return devices::mic_consent() == devices::MicConsent::Denied ? MicConsent::Denied : MicConsent::Granted;
    }

    void watch_devices(const std::function<void()>& changed, vd_base::Receiver<StopWatch>& stop,
                       const std::atomic<bool>& cancel) override {
        devices::watch_devices(*backend_, cell_, changed, stop, &cancel);
    }

private:
    std::shared_ptr<devices::Backend> backend_ = devices::pulse::open();
    devices::DeviceCell cell_;
};

class SilentPlayer final : public SoundPlayer {
public:
    void push_packet(std::span<const std::uint8_t>) override {}
    void stop() override {}
};

class NoAudio final : public Audio {
public:
    std::unique_ptr<SoundPlayer> start_player(bool) override { return std::make_unique<SilentPlayer>(); }
    std::expected<std::unique_ptr<Capture>, std::string> start_capture(std::optional<std::string>,
                                                                      CaptureOutlet) override {
        return std::unexpected(std::string{"no audio devices"});
    }
    DeviceLists devices(std::chrono::milliseconds) override { return {}; }
    MicConsent mic_consent() override { return MicConsent::Unknown; }
    void watch_devices(const std::function<void()>&, vd_base::Receiver<StopWatch>&, const std::atomic<bool>&) override {
        log_line("audio devices: can't watch for changes (no device enumerator)");
    }
};

}  // namespace

std::shared_ptr<Audio> system_audio() { return std::make_shared<ServerAudio>(); }

std::shared_ptr<Audio> no_audio() { return std::make_shared<NoAudio>(); }

}  // namespace vd_viewer::win::audio
