#pragma once
// The steps a direct connect and a relay connect share.

#include "vd_signal/connection.hpp"

#include "vd_net/tcp.hpp"

namespace vd_signal::detail {

// Resolves "host:port", connects to the first address that answers within
// `timeout` each, and sets read and write time-outs of `timeout`.
std::expected<vd_net::TcpStream, SignalError> open_tcp(std::string_view address, Duration timeout);

// After the handshake: sets the write time-out of `write_timeout` and makes the connection.
std::expected<SignalConnection, SignalError> finish(ws::Client client);

}  // namespace vd_signal::detail
