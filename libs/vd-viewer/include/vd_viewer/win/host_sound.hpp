#pragma once
// The host's sound in a session window: the user's choice, what the host
// offers, whether the host is this very computer (its sound would echo), and
// the player the session's sink feeds, which sits in `Shared`. Window thread
// only, apart from the same-PC cell.

#include "vd_viewer/win/events.hpp"

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <thread>

namespace vd_viewer::win {

struct Shared;

namespace same_pc {

// Whether `address` ("host:port") names this computer: a loopback address,
// or one that this computer's own sockets are bound to.
bool is_local_address(const std::string& address);

}  // namespace same_pc

namespace sound {

// What the same-PC check found.
enum class SamePc : std::uint8_t { Unknown = 0, Other = 1, This = 2 };

class SoundState {
public:
    // `wanted` is the launcher's `hostSound` setting; `test_mode` VD_SOUND_TEST
    // (a host on this computer is still played, into the test sink).
    SoundState(bool wanted, bool test_mode) : wanted_(wanted), test_mode_(test_mode) {}
    // Waits for the same-PC check: a name lookup that may still be running.
    ~SoundState();
    SoundState(const SoundState&) = delete;
    SoundState& operator=(const SoundState&) = delete;

    // Starts "vd-same-pc" for the session address; it answers with WindowEvent 25.
    void check_same_pc(const std::string& address, WindowEvents events);

    // The user's switch; gives the new choice.
    bool toggle() { return wanted_ = !wanted_; }
    void set_host_has_sound(bool has) { host_has_sound_ = has; }
    void channel_opened() { channel_open_ = true; }

    // The play rule.
    bool should_play(bool live) const;
    // After the player was started or stopped.
    void set_playing(bool playing) { playing_ = playing; }
    // A new session or none: the host's offer is forgotten.
    void forget_host() {
        host_has_sound_ = false;
        channel_open_ = false;
        playing_ = false;
    }

    bool wanted() const { return wanted_; }
    bool test_mode() const { return test_mode_; }
    SamePc same_pc() const { return static_cast<SamePc>(same_pc_->load()); }
    // The host is this PC and its sound would echo.
    bool would_echo() const { return same_pc() == SamePc::This && !test_mode_; }
    // The glyph shows muted: turned off, it would echo, or a live host offers none.
    bool muted(bool live) const { return !wanted_ || would_echo() || (live && channel_open_ && !host_has_sound_); }
    bool playing() const { return playing_; }

private:
    bool wanted_ = true;
    bool test_mode_ = false;
    bool host_has_sound_ = false;
    bool channel_open_ = false;
    bool playing_ = false;
    std::shared_ptr<std::atomic<std::uint8_t>> same_pc_ = std::make_shared<std::atomic<std::uint8_t>>(0);
    std::thread check_;
};

}  // namespace sound
}  // namespace vd_viewer::win

namespace vd_viewer::win {

class Window;

namespace sound {

// Starts or stops playing as the rule says, and tells the host.
void apply(Window& w);
// Stops the player and forgets the host's sound state, telling the host
// nothing: at every session start, at session end and when the window goes.
void stop(Window& w);

}  // namespace sound
}  // namespace vd_viewer::win
