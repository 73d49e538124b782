#pragma once
// One fixed request and its whole answer over a fresh TCP connection: the
// host probe and the wake relay request. One deadline covers the exchange
// from the connect on, and every wait gets only what is left of it, so a
// peer that sends a byte a second holds the caller no longer than the limit
// (a per-read time-out would let it hold a listing for hours).

#include "vd_net/error.hpp"
#include "vd_net/socket_address.hpp"

#include <chrono>
#include <cstddef>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

namespace vd_signal {

// Writes `request`, then reads until the peer closes or `max_bytes` have
// arrived (reading stops there without error). TimedOut once `limit` has passed.
std::expected<std::string, vd_net::Error> exchange(const vd_net::SocketAddress& to, std::string_view request,
                                                   std::size_t max_bytes, std::chrono::nanoseconds limit);

// The body of an answer whose head is at least 12 bytes and begins
// "HTTP/1.1 200" or "HTTP/1.0 200", white space trimmed at both ends; nothing
// for any other answer or without the blank line. `text` is already decoded.
std::optional<std::string_view> ok_body(std::string_view text);

}  // namespace vd_signal
