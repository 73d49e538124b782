/*
 * Stands in for the audio device layer with two made-up endpoints and clients that need no
 * hardware. Both kinds of open pass through begin_open, which applies the chosen behaviour and
 * hands the new client its life count. Clients hold a reference to the backend and add to its
 * frame counter, so the backend must outlive them. The public atomics let a test steer and observe
 * it while other threads use it; the endpoints are behind a mutex.
 */
#pragma once
// A device layer for tests of what sits above it, where a real server
// cannot be made to misbehave on cue: each open succeeds, fails, hangs
// until its limit gives it up, or opens a client that dies after a while.

#include "vd_audio/devices/backend.hpp"

#include <atomic>
#include <cmath>
#include <mutex>
#include <numbers>
#include <thread>

namespace vd_audio_test {

enum class OpenBehaviour { Succeed, Fail, Hang, DieSoon };

class FakeBackend final : public vd_audio::devices::Backend {
public:
    using Endpoint = vd_audio::devices::Endpoint;
    using Flow = vd_audio::devices::Flow;

    // Read once per open: a change affects later opens, not clients already made or an open that
    // is already hanging.
    std::atomic<OpenBehaviour> behaviour{OpenBehaviour::Succeed};
    std::atomic<int> opens{0};
    // These count calls inside begin_open, not living clients: open_now drops again as soon as an
    // open succeeds or fails.
    std::atomic<int> open_now{0}, most_open_at_once{0};
    // The clients made; each counts the frames it took or gave.
    std::atomic<std::uint64_t> frames{0};

    // Does not touch changes, so a running watch() reports the new endpoint only once the test
    // also increments that counter.
    void set_default(Flow flow, std::optional<Endpoint> e) {
        std::lock_guard lock{mutex_};
        (flow == Flow::Render ? render_ : capture_) = std::move(e);
    }

    std::optional<Endpoint> default_endpoint(Flow flow, const std::atomic<bool>* = nullptr) override {
        std::lock_guard lock{mutex_};
        return flow == Flow::Render ? render_ : capture_;
    }
    std::optional<Endpoint> endpoint(Flow flow, std::string_view id, const std::atomic<bool>* = nullptr) override {
        // default_endpoint takes the mutex itself; locking it here as well would deadlock, as
        // std::mutex is not recursive.
        auto d = default_endpoint(flow);
        if (d && d->id == id) return d;
        return std::nullopt;
    }
    std::vector<Endpoint> endpoints(Flow flow, const std::atomic<bool>* = nullptr) override {
        auto d = default_endpoint(flow);
        return d ? std::vector<Endpoint>{*d} : std::vector<Endpoint>{};
    }
    std::expected<std::unique_ptr<vd_audio::devices::CaptureClient>, std::string> open_capture(
        const Endpoint&, std::size_t channels, const vd_audio::devices::OpenLimit& limit) override {
        auto ok = begin_open(limit);
        if (!ok) return std::unexpected(ok.error());
        return std::make_unique<Capture>(*this, channels, *ok);
    }
    std::expected<std::unique_ptr<vd_audio::devices::RenderClient>, std::string> open_render(
        const Endpoint&, std::size_t channels, const vd_audio::devices::OpenLimit& limit) override {
        auto ok = begin_open(limit);
        if (!ok) return std::unexpected(ok.error());
        return std::make_unique<Render>(*this, channels, *ok);
    }
    void watch(const std::function<void()>& changed, const std::function<bool(std::chrono::milliseconds)>& stopped,
               const std::function<void(std::string_view)>&, const std::atomic<bool>* = nullptr) override {
        // Changes made before this call go unreported, and several between two checks give a
        // single callback. The pause between checks is left to stopped, which is handed 10 ms.
        int seen = changes.load();
        while (!stopped(std::chrono::milliseconds{10})) {
            if (changes.load() != seen) {
                seen = changes.load();
                changed();
            }
        }
    }
    std::atomic<int> changes{0};

private:
    // How many waits a dying client lives.
    static constexpr int life = 5;

    // Returns the life of the client to make: -1 for one that never dies, 5 for one that does, or
    // the error the open reports.
    std::expected<int, std::string> begin_open(const vd_audio::devices::OpenLimit& limit) {
        ++opens;
        const int now = ++open_now;
        // Raises the maximum without losing a concurrent update. With now 3 and m 2, if another
        // thread stores 4 first, the exchange fails, reloads m as 4 and the loop ends.
        for (int m = most_open_at_once.load(); now > m && !most_open_at_once.compare_exchange_weak(m, now);) {
        }
        // Takes this open off the count on every way out of the switch, errors included.
        struct Done {
            std::atomic<int>& n;
            ~Done() { --n; }
        } done{open_now};
        switch (behaviour.load()) {
            case OpenBehaviour::Succeed: return -1;
            case OpenBehaviour::DieSoon: return life;
            case OpenBehaviour::Fail: return std::unexpected(std::string{"Access denied"});
            // Nothing but the limit ends this, so a limit that never expires blocks the caller
            // forever.
            case OpenBehaviour::Hang:
                while (!limit.expired()) std::this_thread::sleep_for(std::chrono::milliseconds{2});
                return std::unexpected(std::string{"Timeout"});
        }
        return -1;
    }

    class Render final : public vd_audio::devices::RenderClient {
    public:
        Render(FakeBackend& b, std::size_t channels, int life) : b_(b), info_{"fake", channels, 480}, life_(life) {}
        const vd_audio::devices::ClientInfo& info() const override { return info_; }
        std::expected<void, std::string> start() override { return {}; }
        bool wait(std::chrono::milliseconds) override {
            // 240 frames every 5 ms is 48000 a second, so a loop of wait and write runs at about
            // real time.
            std::this_thread::sleep_for(std::chrono::milliseconds{5});
            return true;
        }
        std::expected<std::size_t, std::string> writable() override {
            // Life is used up by calls of writable(): with 5, five calls give 240 and the sixth
            // and later ones fail. A life of -1 matches neither test and lasts.
            if (life_ == 0) return std::unexpected(std::string{"Entity killed"});
            if (life_ > 0) --life_;
            return 240;
        }
        std::expected<void, std::string> write(std::size_t frames,
                                               const std::function<void(std::span<float>)>& fill) override {
            buffer_.resize(frames * info_.channels);
            fill(buffer_);
            b_.frames += frames;
            return {};
        }
        void stop() override {}

    private:
        FakeBackend& b_;
        vd_audio::devices::ClientInfo info_;
        int life_;
        std::vector<float> buffer_;
    };

    class Capture final : public vd_audio::devices::CaptureClient {
    public:
        Capture(FakeBackend& b, std::size_t channels, int life) : b_(b), info_{"fake", channels, 480}, life_(life) {}
        const vd_audio::devices::ClientInfo& info() const override { return info_; }
        std::expected<void, std::string> start() override { return {}; }
        void wait(std::chrono::milliseconds t) override { std::this_thread::sleep_for(t); }
        // Packets alternate with "nothing more", so a caller that drains until nullopt gets one
        // packet per round. Only packets use up life: with 5, reads 1, 3, 5, 7 and 9 give packets
        // and the 11th fails.
        std::expected<std::optional<vd_audio::devices::CapturePacket>, std::string> read() override {
            if (pending_) {
                pending_ = false;
                return std::nullopt;
            }
            if (life_ == 0) return std::unexpected(std::string{"Entity killed"});
            if (life_ > 0) --life_;
            pending_ = true;
            buffer_.resize(480 * info_.channels);
            for (std::size_t i = 0; i < buffer_.size(); ++i) {
                // A 1 kHz sine at half scale, 48 frames to a period. The integer division gives
                // all channels of a frame the same value, and n_ carries the phase on from packet
                // to packet.
                buffer_[i] = 0.5f * static_cast<float>(std::sin(2 * std::numbers::pi * 1000 * static_cast<double>(n_ + i / info_.channels) / 48000));
            }
            n_ += 480;
            b_.frames += 480;
            return vd_audio::devices::CapturePacket{buffer_, 480, std::nullopt};
        }
        void stop() override {}

    private:
        FakeBackend& b_;
        vd_audio::devices::ClientInfo info_;
        int life_;
        bool pending_ = false;
        std::size_t n_ = 0;
        std::vector<float> buffer_;
    };

    std::mutex mutex_;
    std::optional<Endpoint> render_ = Endpoint{"speakers", "Speakers"};
    std::optional<Endpoint> capture_ = Endpoint{"mic", "Microphone"};
};

}  // namespace vd_audio_test
