#include "vd_session/command.hpp"

namespace vd_session {

std::uint8_t SessionCommand::tag() const {
    // The signalling kinds take 0 to 16; tag 22 is not used.
    static constexpr std::uint8_t tags[] = {0, 17, 18, 19, 20, 21, 23, 24};
    if (const auto* s = std::get_if<Signal>(&kind)) return static_cast<std::uint8_t>(s->message.kind.index());
    return tags[kind.index()];
}

}  // namespace vd_session
