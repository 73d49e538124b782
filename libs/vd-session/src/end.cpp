#include "vd_session/end.hpp"

namespace vd_session {

std::string SessionEnd::display() const {
    switch (kind) {
        case Kind::Disconnected:
            return "Disconnected";
        case Kind::OtherSideLeft:
            return "The other side left";
        case Kind::Refused:
            return "Refused: " + text;
        case Kind::ConnectionLost:
            return "Connection lost: " + text;
        case Kind::Failed:
            return "Failed: " + text;
    }
    return "Disconnected";
}

}  // namespace vd_session
