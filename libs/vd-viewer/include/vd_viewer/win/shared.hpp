#pragma once
// The small record a session window shares with the threads that serve it
// (its session's sink, the decode thread, the microphone, the keyboard hook,
// the launcher's handle). Locks are short and never nested; flags are atomic.

#include "vd_viewer/win/audio.hpp"

#include <vd_session/handle.hpp>

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

namespace vd_viewer::win {

struct Shared {
    explicit Shared(std::string session_name, bool system_keys_setting)
        : system_keys(system_keys_setting), name_(std::move(session_name)) {}

    // The host-sound player, while one exists.
    std::mutex sound_mutex;
    std::shared_ptr<audio::SoundPlayer> sound;

    // The session now running; empty before the first start and after the window closed.
    std::mutex session_mutex;
    std::optional<vd_session::SessionHandle> session;

    // Raised at every session start; events of any other generation are stale.
    std::atomic<std::uint64_t> generation{0};

    // The size of the last decoded picture, in pixels.
    std::mutex picture_mutex;
    double picture_width = 0;
    double picture_height = 0;

    std::atomic<std::uint64_t> sound_packets{0};
    std::atomic<std::uint64_t> pictures_shown{0};
    std::atomic<bool> session_live{false};
    std::atomic<bool> window_open{false};
    std::atomic<bool> system_keys{false};
    std::atomic<bool> mic_sending{false};

    // The name shown for the remote computer: the session name, then the host's own.
    std::string name() const {
        std::lock_guard lock{name_mutex_};
        return name_;
    }
    void set_name(std::string name) {
        std::lock_guard lock{name_mutex_};
        name_ = std::move(name);
    }

    // Runs `f` with the running session's handle, under the session lock; false without one.
    template <typename F>
    bool with_session(F&& f) {
        std::lock_guard lock{session_mutex};
        if (!session) return false;
        f(*session);
        return true;
    }

private:
    mutable std::mutex name_mutex_;
    std::string name_;
};

}  // namespace vd_viewer::win
