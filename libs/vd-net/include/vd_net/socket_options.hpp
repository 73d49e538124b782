#pragma once
// Per-descriptor settings shared by every socket kind (TCP now, UDP later):
// blocking mode and the kernel's read and write time-outs.

#include "vd_net/error.hpp"

#include <chrono>
#include <expected>
#include <optional>

namespace vd_net {

using Duration = std::chrono::nanoseconds;

std::expected<void, Error> set_fd_nonblocking(int fd, bool on);
// Nothing removes the time-out; a zero duration is refused (the kernel would read it as "none").
std::expected<void, Error> set_fd_read_timeout(int fd, std::optional<Duration> timeout);
std::expected<void, Error> set_fd_write_timeout(int fd, std::optional<Duration> timeout);

// Waits until the descriptor is readable or writable (poll events), at most `timeout`
// (nothing: without limit). False when the time ran out.
std::expected<bool, Error> wait_fd(int fd, short events, std::optional<Duration> timeout);

}  // namespace vd_net
