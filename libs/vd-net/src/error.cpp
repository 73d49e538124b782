#include "vd_net/error.hpp"

#include <cerrno>
#include <cstring>

namespace vd_net {
namespace {

std::string os_text(int err) {
    char buf[256];
    // The GNU form returns the text, which may or may not be in `buf`.
    const char* text = ::strerror_r(err, buf, sizeof buf);
    return fmt::format("{} (os error {})", text, err);
}

}  // namespace

Error Error::from_errno(int err, bool nonblocking) {
    if (err == EAGAIN || err == EWOULDBLOCK) {
        if (nonblocking) return Error{ErrorKind::WouldBlock, err, "operation would block"};
        return Error{ErrorKind::TimedOut, err, "operation timed out"};
    }
    if (err == ETIMEDOUT) return Error{ErrorKind::TimedOut, err, os_text(err)};
    return Error{ErrorKind::Os, err, os_text(err)};
}

}  // namespace vd_net
