#pragma once
// The life of the session inside a window: its phase, the texts the window
// shows for it, and when it is started again (the back-off, the armed retry
// timer). It decides; the window acts on what it says (starting the session,
// arming timer 1, logging). Window thread only.

#include "vd_viewer/win/status.hpp"

#include <vd_base/time.hpp>
#include <vd_session/end.hpp>
#include <vd_session/reconnect.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace vd_viewer::win {

class SessionLife {
public:
    // A session starts (or starts again).
    void begin(vd_base::Instant now);
    void connected();
    // The host's welcome: who is signed in there.
    void welcome(std::string_view account);
    void set_video_label(std::string label) { video_label_ = std::move(label); }
    void set_path(SessionPath path) { path_ = std::move(path); }

    struct Retry {
        std::uint64_t serial = 0;
        vd_base::Duration delay{};
    };
    struct End {
        std::string text;
        std::optional<Retry> retry;  // a lost connection is tried again after the delay
    };
    // The session ended; `host` is the name shown for it.
    End ended(const vd_session::SessionEnd& end, std::string_view host, vd_base::Instant now);
    // Timer 1 was armed for `serial`.
    void armed(std::uint64_t serial) { armed_ = serial; }
    // Timer 1 fired: whether the retry it was armed for still stands.
    bool retry_fires();
    // Whether a start for this reason is due now.
    bool due(vd_session::reconnect::Reason reason, vd_base::Instant now);

    const SessionPhase& phase() const { return phase_; }
    bool is_connected() const { return phase_.is_connected(); }
    std::string status_line() const;
    // `window_name` as the window was opened, `name` the host's once it said it.
    CentreMessage centre_message(std::string_view window_name, std::string_view name) const;

private:
    SessionPhase phase_;
    std::string status_ = "Connecting…";
    std::string video_label_;
    std::optional<SessionPath> path_;
    vd_session::reconnect::Backoff backoff_;
    std::optional<std::uint64_t> armed_;  // the back-off serial timer 1 was armed for
};

}  // namespace vd_viewer::win
