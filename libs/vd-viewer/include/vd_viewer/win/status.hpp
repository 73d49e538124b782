#pragma once
// The words a session window shows for its session: the end texts, the
// status line of the title bar and the message in the middle of the window
// with its Reconnect button. Pure functions of the session's state.

#include <vd_session/end.hpp>
#include <vd_session/reconnect.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace vd_viewer::win {

struct SessionPhase {
    enum class Kind { Connecting, Connected, Ended };
    Kind kind = Kind::Connecting;
    std::string end_text;  // Ended only

    static SessionPhase connecting() { return {}; }
    static SessionPhase connected() { return {Kind::Connected, {}}; }
    static SessionPhase ended(std::string text) { return {Kind::Ended, std::move(text)}; }
    bool is_connected() const { return kind == Kind::Connected; }
    friend bool operator==(const SessionPhase&, const SessionPhase&) = default;
};

struct SessionPath {
    bool direct = false;
    std::string label;
};

// The sentence for a session's end; `was_connected` tells a lost connection
// from a host that was never reached.
std::string end_text(const vd_session::SessionEnd& end, std::string_view name, bool was_connected);

struct StatusInputs {
    const SessionPhase& phase;
    std::string_view video_label;
    const std::optional<SessionPath>& path;
    bool reconnect_pending = false;  // the back-off has a next-due instant
    std::uint32_t attempts = 0;
    std::string_view status;
};
std::string status_line(const StatusInputs& in);

struct CentreMessage {
    std::string text;  // empty: nothing is drawn
    bool button = false;
    friend bool operator==(const CentreMessage&, const CentreMessage&) = default;
};
// `window_name` is the name the window was opened with, `name` the host's once it said it.
CentreMessage centre_message(bool reconnect_pending, const SessionPhase& phase, std::uint32_t attempts,
                             std::string_view window_name, std::string_view name);

// "this PC woke", "the network changed", "Reconnect".
std::string_view reason_text(vd_session::reconnect::Reason reason);

}  // namespace vd_viewer::win
