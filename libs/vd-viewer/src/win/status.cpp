/*
 * Turns session state into the words the window shows: why a session ended, the status line, and
 * the centre message with its flag for the Reconnect button. The functions only read their
 * arguments and keep no state.
 */
#include "vd_viewer/win/status.hpp"

namespace vd_viewer::win {

std::string end_text(const vd_session::SessionEnd& end, std::string_view name, bool was_connected) {
    using K = vd_session::SessionEnd::Kind;
    const std::string n{name};
    switch (end.kind) {
        case K::Disconnected:
            return "Disconnected";
        case K::OtherSideLeft:
            return n + " ended the session.";
        case K::Refused:
            // A refusal whose text holds "403" anywhere gets the account message; any other
            // refusal is shown in its own words.
            if (end.text.find("403") != std::string::npos) {
                return n + " refused the connection: your Tailscale account isn't allowed to connect.";
            }
            return end.text;
        case K::ConnectionLost:
            if (was_connected) return "The connection to " + n + " was lost (" + end.text + ").";
            return "Couldn't reach " + n + " (" + end.text + ").";
        case K::Failed:
            return "Connection failed: " + end.text;
    }
    return "Disconnected";
}

std::string status_line(const StatusInputs& in) {
    // Being connected without a video label yet is not enough: the code then falls through to the
    // last two returns. With the label "A" and an indirect path labelled "B" the line reads "A · ⚠
    // B".
    if (in.phase.is_connected() && !in.video_label.empty()) {
        std::string line{in.video_label};
        if (in.path) {
            line += " · ";
            if (!in.path->direct) line += "⚠ ";
            line += in.path->label;
        }
        return line;
    }
    if (in.reconnect_pending || in.attempts > 0) return "Reconnecting…";
    return std::string{in.status};
}

CentreMessage centre_message(bool reconnect_pending, const SessionPhase& phase, std::uint32_t attempts,
                             std::string_view window_name, std::string_view name) {
    const std::string n{name};
    switch (phase.kind) {
        case SessionPhase::Kind::Connecting:
            // Only the very first attempt goes without the button; once a retry is pending or
            // counted, the user can press Reconnect.
            if (!reconnect_pending && attempts == 0) return {"Connecting to " + std::string{window_name} + "…", false};
            return {"Reconnecting to " + n + "…", true};
        case SessionPhase::Kind::Connected:
            return {{}, false};
        case SessionPhase::Kind::Ended:
            if (!reconnect_pending && attempts == 0) return {phase.end_text, true};
            return {phase.end_text + "\nReconnecting…", true};
    }
    return {};
}

std::string_view reason_text(vd_session::reconnect::Reason reason) {
    switch (reason) {
        case vd_session::reconnect::Reason::Woke:
            return "this PC woke";
        case vd_session::reconnect::Reason::NetworkChanged:
            return "the network changed";
        case vd_session::reconnect::Reason::UserAsked:
            return "Reconnect";
    }
    return "Reconnect";
}

}  // namespace vd_viewer::win
