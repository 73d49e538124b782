#pragma once
// The host's sound in a session window: the user's choice, what the host
// offers, and the player the session's sink feeds (none in this build, so
// nothing plays). Window thread only; the player itself sits in `Shared`.

namespace vd_viewer::win {

struct Shared;

class HostSound {
public:
    HostSound() = default;
    // The launcher's `hostSound` setting, and VD_SOUND_TEST (a host on this PC is still played).
    HostSound(bool wanted, bool test_mode) : wanted_(wanted), test_mode_(test_mode) {}

    // The user's switch; gives the new choice.
    bool toggle() { return wanted_ = !wanted_; }
    void set_host_supports(bool supports) { host_supports_ = supports; }
    void channel_opened() { channel_open_ = true; }
    // Stops the player, if there is one.
    void stop(Shared& shared);

    bool wanted() const { return wanted_; }
    // The host is this PC and its sound would echo.
    bool would_echo() const { return same_pc_ && !test_mode_; }
    // The glyph shows muted: turned off, it would echo, or a live host offers none.
    bool muted(bool live) const { return !wanted_ || would_echo() || (live && channel_open_ && !host_supports_); }
    bool playing() const { return playing_; }

private:
    bool wanted_ = true;
    bool test_mode_ = false;
    bool host_supports_ = false;
    bool channel_open_ = false;
    bool playing_ = false;
    bool same_pc_ = false;
};

}  // namespace vd_viewer::win
