/*
 * Changes a descriptor's mode and time-outs and waits for it with poll, reporting failures as
 * Error values. The read and write time-outs share one helper and differ only in the socket option
 * passed.
 */
#include "vd_net/socket_options.hpp"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>

#include <cerrno>

namespace vd_net {
namespace {

std::expected<void, Error> set_timeout(int fd, int option, std::optional<Duration> timeout) {
    timeval tv{};
    if (timeout) {
        if (timeout->count() <= 0) return std::unexpected(Error::make(ErrorKind::InvalidInput, "cannot set a 0 duration timeout"));
        auto us = std::chrono::duration_cast<std::chrono::microseconds>(*timeout).count();
        // The kernel counts in microseconds; never round a short time-out down to "none".
        if (us == 0) us = 1;
        // 1.5 s is 1,500,000 microseconds: tv_sec 1 and tv_usec 500,000. The kernel refuses a
        // tv_usec of a million or more.
        tv.tv_sec = static_cast<time_t>(us / 1'000'000);
        tv.tv_usec = static_cast<suseconds_t>(us % 1'000'000);
    }
    if (::setsockopt(fd, SOL_SOCKET, option, &tv, sizeof tv) != 0) return std::unexpected(Error::from_errno(errno));
    return {};
}

}  // namespace

std::expected<void, Error> set_fd_nonblocking(int fd, bool on) {
    // Starts from the present flags, so that the others on the descriptor survive.
    int flags = ::fcntl(fd, F_GETFL);
    if (flags < 0) return std::unexpected(Error::from_errno(errno));
    int wanted = on ? (flags | O_NONBLOCK) : (flags & ~O_NONBLOCK);
    if (wanted != flags && ::fcntl(fd, F_SETFL, wanted) != 0) return std::unexpected(Error::from_errno(errno));
    return {};
}

std::expected<void, Error> set_fd_read_timeout(int fd, std::optional<Duration> timeout) {
    return set_timeout(fd, SO_RCVTIMEO, timeout);
}

std::expected<void, Error> set_fd_write_timeout(int fd, std::optional<Duration> timeout) {
    return set_timeout(fd, SO_SNDTIMEO, timeout);
}

// True also comes for an error or hang-up, because poll reports these unasked and revents is not
// looked at; the caller's next socket call shows which it was.
std::expected<bool, Error> wait_fd(int fd, short events, std::optional<Duration> timeout) {
    using namespace std::chrono;
    // Fixed once, so that signals and early wake-ups do not lengthen the wait.
    auto deadline = steady_clock::now() + (timeout ? *timeout : Duration::zero());
    for (;;) {
        int ms = -1;
        if (timeout) {
            // Rounds up to whole milliseconds: with 200 microseconds left poll gets 1, not 0,
            // which would spin until the deadline.
            auto left = duration_cast<milliseconds>(deadline - steady_clock::now() + microseconds{999});
            ms = static_cast<int>(std::max<milliseconds::rep>(0, left.count()));
        }
        pollfd p{fd, events, 0};
        int rc = ::poll(&p, 1, ms);
        if (rc > 0) return true;
        if (rc == 0) {
            if (!timeout || steady_clock::now() >= deadline) return false;
            continue;
        }
        if (errno != EINTR) return std::unexpected(Error::from_errno(errno));
    }
}

}  // namespace vd_net
