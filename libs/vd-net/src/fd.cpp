/*
 * Closes the descriptor held, if any, before taking the new one.
 */
#include "vd_net/fd.hpp"

#include <unistd.h>

namespace vd_net {

void Fd::reset(int fd) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = fd;
}

}  // namespace vd_net
