#pragma once
// The device layer on the sound server (PulseAudio, or PipeWire's server of
// the same protocol), through libpulse's asynchronous API on one threaded
// main loop. Every wait on the server has a time-out, so a server that hangs
// leaves no thread behind; a server that goes away fails the streams on it,
// and the next call connects again.
//
// Devices are named by the server's stable names; a stream never moves to
// another device (a removed device fails it, as the layers above expect).

#include "vd_audio/devices/backend.hpp"

#include <memory>
#include <optional>
#include <string>

namespace vd_audio::devices::pulse {

// `server` is a server address such as "unix:/run/user/1000/pulse/native";
// none means the usual lookup (PULSE_SERVER, then the user's runtime folder).
std::shared_ptr<Backend> open(std::optional<std::string> server = std::nullopt);

}  // namespace vd_audio::devices::pulse
