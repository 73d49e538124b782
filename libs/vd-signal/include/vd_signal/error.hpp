#pragma once
// The error of every signalling operation. `Refused` carries a sentence
// meant for the user as it is; the other kinds are shown with a prefix.

#include <fmt/format.h>

#include <string>

namespace vd_signal {

struct SignalError {
    enum class Kind { Closed, Io, Handshake, Refused };
    Kind kind;
    std::string text;

    static SignalError closed(std::string t) { return {Kind::Closed, std::move(t)}; }
    static SignalError io(std::string t) { return {Kind::Io, std::move(t)}; }
    static SignalError handshake(std::string t) { return {Kind::Handshake, std::move(t)}; }
    static SignalError refused(std::string t) { return {Kind::Refused, std::move(t)}; }

    // "signaling closed: …", "signaling: …", "signaling handshake: …", or a refusal's text alone.
    std::string display() const;
    bool operator==(const SignalError&) const = default;
};

}  // namespace vd_signal

template <>
struct fmt::formatter<vd_signal::SignalError> : fmt::formatter<std::string_view> {
    auto format(const vd_signal::SignalError& e, fmt::format_context& ctx) const {
        return fmt::formatter<std::string_view>::format(e.display(), ctx);
    }
};
