#pragma once
// Why a session ended. The window words its own sentence from the kind; the
// display text is what the log shows.

#include <cstdint>
#include <string>

namespace vd_session {

struct SessionEnd {
    enum class Kind : std::uint8_t {
        Disconnected = 0,
        OtherSideLeft = 1,
        Refused = 2,
        ConnectionLost = 3,
        Failed = 4,
    };

    Kind kind = Kind::Disconnected;
    // The cause for Refused, ConnectionLost and Failed; empty otherwise.
    std::string text;

    static SessionEnd disconnected() { return {Kind::Disconnected, {}}; }
    static SessionEnd other_side_left() { return {Kind::OtherSideLeft, {}}; }
    static SessionEnd refused(std::string t) { return {Kind::Refused, std::move(t)}; }
    static SessionEnd connection_lost(std::string t) { return {Kind::ConnectionLost, std::move(t)}; }
    static SessionEnd failed(std::string t) { return {Kind::Failed, std::move(t)}; }

    std::string display() const;

    friend bool operator==(const SessionEnd&, const SessionEnd&) = default;
};

}  // namespace vd_session
