#pragma once
// What several audio tests share: log capture, media packets of real Opus
// frames, and a clock that moves only when told (or when a loop sleeps on it).

#include "vd_audio/clock.hpp"
#include "vd_audio/libopus.hpp"

#include "signals.hpp"

#include <vd_base/log.hpp>
#include <vd_proto/media.hpp>

#include <atomic>
#include <mutex>
#include <string>
#include <vector>

namespace vd_audio_test {

// Collects every line logged while it lives, at every level.
class LogCapture {
public:
    LogCapture() : before_(vd_base::log::max_level()) {
        vd_base::log::set_max_level(vd_base::log::Level::Trace);
        vd_base::log::set_sink([this](const vd_base::log::Record& r) {
            std::lock_guard lock{mutex_};
            lines_.emplace_back(r.message);
        });
    }
    ~LogCapture() {
        vd_base::log::set_sink({});
        vd_base::log::set_max_level(before_);
    }
    std::vector<std::string> lines() const {
        std::lock_guard lock{mutex_};
        return lines_;
    }
    bool has(const std::string& line) const {
        for (const auto& l : lines()) {
            if (l == line) return true;
        }
        return false;
    }
    bool has_prefix(const std::string& prefix) const {
        for (const auto& l : lines()) {
            if (l.starts_with(prefix)) return true;
        }
        return false;
    }

private:
    vd_base::log::Level before_;
    mutable std::mutex mutex_;
    std::vector<std::string> lines_;
};

// A media packet of the host's sound: stream 2 and one real stereo Opus frame.
class SoundPackets {
public:
    std::vector<std::uint8_t> make(std::uint32_t sequence, vd_audio::Ticks capture, std::uint8_t stream = 2) {
        auto payload = encoder_.encode(sine(960, 2, 440, 0.3f, frame_));
        frame_ += 480;
        return vd_proto::MediaHeader::encode({stream, 480, sequence, capture, std::move(*payload)});
    }
    static std::vector<std::uint8_t> with_payload(std::uint32_t sequence, std::vector<std::uint8_t> payload) {
        return vd_proto::MediaHeader::encode({2, 480, sequence, 0, std::move(payload)});
    }

private:
    vd_audio::libopus::Encoder encoder_ = std::move(*vd_audio::libopus::Encoder::create(vd_audio::libopus::sound));
    std::size_t frame_ = 0;
};

// Simulated host time. A loop that sleeps on it moves it to its deadline,
// so a thread body runs through simulated seconds at once.
// `stop_at`, when given, is set once a sleep reaches that time, so a loop
// ends at a known simulated moment.
class ManualClock final : public vd_audio::Clock {
public:
    explicit ManualClock(vd_audio::Ticks start, std::atomic<bool>* stop = nullptr, vd_audio::Ticks stop_at = 0)
        : now_(start), stop_(stop), stop_at_(stop_at) {}
    vd_audio::Ticks now() const override { return now_.load(); }
    void sleep_until(vd_audio::Ticks deadline) const override {
        vd_audio::Ticks seen = now_.load();
        while (seen < deadline && !now_.compare_exchange_weak(seen, deadline)) {
        }
        if (stop_ && deadline >= stop_at_) *stop_ = true;
    }
    void advance(vd_audio::Ticks by) { now_ += by; }

private:
    mutable std::atomic<vd_audio::Ticks> now_;
    std::atomic<bool>* stop_;
    vd_audio::Ticks stop_at_;
};

}  // namespace vd_audio_test
