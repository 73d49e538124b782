#pragma once
// The probe that tells a computer running the host program from one that
// does not: a fixed "GET /api/info" over a plain socket and a few checks of
// the answer. Not an HTTP client: no chunked bodies, no redirects, no headers read.

#include "vd_proto/host.hpp"

#include <chrono>
#include <optional>
#include <string_view>

namespace vd_signal {

// `address`: host and port (an IPv6 address in brackets) as the caller formed
// it; also the Host header. `timeout` bounds the whole exchange from the
// connect on. Nothing for every failure, without a reason.
std::optional<vd_proto::HostInfo> fetch_host_info(std::string_view address, std::chrono::nanoseconds timeout);

// The answer's checks on the bytes read (at most the first 65,536).
std::optional<vd_proto::HostInfo> read_host_info_response(std::string_view bytes);

inline constexpr std::size_t host_info_read_limit = 65536;

}  // namespace vd_signal
