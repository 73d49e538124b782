#pragma once
// What the window, its input code, the microphone sender, the clipboard
// wiring and the decode thread ask of a running session. The tag numbers are
// those of the system: 0 to 16 are the signalling kinds, so a `Signal`
// command carries the tag of its message.

#include "vd_proto/input.hpp"
#include "vd_proto/signal.hpp"
#include "vd_session/channels.hpp"

#include <cstdint>
#include <variant>
#include <vector>

namespace vd_session {

struct SessionCommand {
    // Queued for the host's signalling connection.
    struct Signal {
        vd_proto::signal::SignalMessage message;
    };
    // Its JSON text on the "input" channel, once connected.
    struct Input {
        vd_proto::input::InputEvent event;
    };
    // One media packet on the "mic" channel.
    struct Mic {
        Bytes packet;
    };
    struct Clipboard {
        Bytes bytes;
        bool binary = true;
    };
    // Replaces every clipboard message still queued.
    struct ClipboardItems {
        std::vector<Bytes> items;
    };
    struct File {
        Bytes bytes;
    };
    struct RequestKeyframe {};
    struct Close {};

    using Kind = std::variant<Signal, Input, Mic, Clipboard, ClipboardItems, File, RequestKeyframe, Close>;
    Kind kind;

    std::uint8_t tag() const;
};

}  // namespace vd_session
