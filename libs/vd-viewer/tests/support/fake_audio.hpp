#pragma once
// The audio layer of a session window, played by the test: each capture
// start takes the next scripted open (it succeeds, fails, hangs until the
// capture is dropped, or succeeds and dies when the test says), the device
// lists and the consent are what the test sets, and the players record
// their packets and whether the `sound` lock was free when they stopped.

#include "vd_viewer/win/audio.hpp"
#include "vd_viewer/win/shared.hpp"

#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace vd_viewer_test {

class FakeAudio final : public vd_viewer::win::audio::Audio {
public:
    using Audio = vd_viewer::win::audio::Audio;
    using CaptureOutlet = vd_viewer::win::audio::CaptureOutlet;

    struct Open {
        enum Kind { Succeed, Fail, Hang } kind = Succeed;
        std::string text = "Built-in Microphone";  // the device's name, or the failure
    };

    // Scripted opens, oldest first; an empty script succeeds.
    void script(std::vector<Open> opens) {
        std::lock_guard lock{mutex_};
        opens_.assign(opens.begin(), opens.end());
    }
    void set_devices(vd_viewer::win::audio::DeviceLists lists) {
        std::lock_guard lock{mutex_};
        lists_ = std::move(lists);
    }
    void set_consent(vd_viewer::win::audio::MicConsent c) { consent_ = c; }
    // The player checks that the window let go of this record's `sound` lock before stopping it.
    void watch_lock_of(std::shared_ptr<vd_viewer::win::Shared> shared) { shared_ = std::move(shared); }

    // The running capture (the last started) stops by itself.
    void die(const std::string& why) {
        std::shared_ptr<State> s;
        {
            std::lock_guard lock{mutex_};
            s = last_;
        }
        if (s && !s->dropped) s->outlet.ended(why);
    }
    // The running capture sends a packet and a level.
    void capture_packet(std::vector<std::uint8_t> packet, float level) {
        std::shared_ptr<State> s;
        {
            std::lock_guard lock{mutex_};
            s = last_;
        }
        if (!s) return;
        s->outlet.packet(std::move(packet));
        s->outlet.level(level);
    }

    struct Counts {
        int starts = 0;
        int running = 0;    // started and not yet dropped
        int cancelled = 0;  // dropped while their open hung
        std::vector<std::optional<std::string>> devices;  // asked for at each start
        int players = 0;
        int players_stopped = 0;
        int stopped_under_lock = 0;
        int watching = 0;
    };
    Counts counts() {
        std::lock_guard lock{mutex_};
        return counts_;
    }

    std::unique_ptr<vd_viewer::win::audio::SoundPlayer> start_player(bool) override {
        std::lock_guard lock{mutex_};
        ++counts_.players;
        return std::make_unique<Player>(*this);
    }

    std::expected<std::unique_ptr<vd_viewer::win::audio::Capture>, std::string> start_capture(
        std::optional<std::string> device, CaptureOutlet outlet) override {
        Open open;
        auto state = std::make_shared<State>();
        state->outlet = std::move(outlet);
        {
            std::lock_guard lock{mutex_};
            ++counts_.starts;
            ++counts_.running;
            counts_.devices.push_back(device);
            if (!opens_.empty()) {
                open = opens_.front();
                opens_.pop_front();
            }
            state->hung = open.kind == Open::Hang;
            last_ = state;
        }
        // As a capture thread that answers at once.
        if (open.kind == Open::Succeed) state->outlet.opened(open.text);
        if (open.kind == Open::Fail) state->outlet.opened(std::unexpected(open.text));
        return std::make_unique<Capture>(*this, state);
    }

    vd_viewer::win::audio::DeviceLists devices(std::chrono::milliseconds) override {
        std::lock_guard lock{mutex_};
        return lists_;
    }
    vd_viewer::win::audio::MicConsent mic_consent() override { return consent_; }

    void watch_devices(const std::function<void()>&,
                       vd_base::Receiver<vd_viewer::win::audio::StopWatch>& stop,
                       const std::atomic<bool>&) override {
        {
            std::lock_guard lock{mutex_};
            ++counts_.watching;
        }
        while (stop.recv()) {
        }
        std::lock_guard lock{mutex_};
        --counts_.watching;
    }

private:
    struct State {
        CaptureOutlet outlet;
        bool hung = false;
        bool dropped = false;
    };
    class Capture final : public vd_viewer::win::audio::Capture {
    public:
        Capture(FakeAudio& audio, std::shared_ptr<State> state) : audio_(audio), state_(std::move(state)) {}
        ~Capture() override {
            std::lock_guard lock{audio_.mutex_};
            state_->dropped = true;
            --audio_.counts_.running;
            if (state_->hung) ++audio_.counts_.cancelled;
        }

    private:
        FakeAudio& audio_;
        std::shared_ptr<State> state_;
    };
    class Player final : public vd_viewer::win::audio::SoundPlayer {
    public:
        explicit Player(FakeAudio& audio) : audio_(audio) {}
        void push_packet(std::span<const std::uint8_t>) override {}
        void stop() override {
            bool free = true;
            if (audio_.shared_) {
                free = audio_.shared_->sound_mutex.try_lock();
                if (free) audio_.shared_->sound_mutex.unlock();
            }
            std::lock_guard lock{audio_.mutex_};
            ++audio_.counts_.players_stopped;
            if (!free) ++audio_.counts_.stopped_under_lock;
        }

    private:
        FakeAudio& audio_;
    };

    std::mutex mutex_;
    std::deque<Open> opens_;
    vd_viewer::win::audio::DeviceLists lists_;
    std::atomic<vd_viewer::win::audio::MicConsent> consent_{vd_viewer::win::audio::MicConsent::Granted};
    std::shared_ptr<vd_viewer::win::Shared> shared_;
    std::shared_ptr<State> last_;
    Counts counts_;
};

}  // namespace vd_viewer_test
