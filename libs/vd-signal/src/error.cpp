#include "vd_signal/error.hpp"

namespace vd_signal {

std::string SignalError::display() const {
    switch (kind) {
        case Kind::Closed: return "signaling closed: " + text;
        case Kind::Io: return "signaling: " + text;
        case Kind::Handshake: return "signaling handshake: " + text;
        case Kind::Refused: return text;
    }
    return text;
}

}  // namespace vd_signal
