#pragma once
// A hook on a signalling connection that sees every message going out and
// every text coming in. The cloud's signature guard is one: it signs this
// side's answer and holds the host's messages until the host's signature
// checks out.

#include "vd_proto/signal.hpp"

#include <expected>
#include <string>
#include <string_view>
#include <vector>

namespace vd_signal {

struct FilterVerdict {
    enum class Kind {
        Pass,     // parse and deliver the text now
        Hold,     // keep the text back, in arrival order
        Drop,     // discard the text
        Release,  // discard the text and release everything held
        Reject,   // end the connection with a refusal carrying `text`
    };
    Kind kind = Kind::Pass;
    std::string text;

    static FilterVerdict pass() { return {Kind::Pass, {}}; }
    static FilterVerdict hold() { return {Kind::Hold, {}}; }
    static FilterVerdict drop() { return {Kind::Drop, {}}; }
    static FilterVerdict release() { return {Kind::Release, {}}; }
    static FilterVerdict reject(std::string why) { return {Kind::Reject, std::move(why)}; }
};

class SignalFilter {
public:
    virtual ~SignalFilter() = default;
    // Extra texts to send after `message` (often none), or a refusal text: then nothing is sent.
    virtual std::expected<std::vector<std::string>, std::string> outgoing(const vd_proto::signal::SignalMessage& message) = 0;
    virtual FilterVerdict incoming(std::string_view text) = 0;
};

}  // namespace vd_signal
