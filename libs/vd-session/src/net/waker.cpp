/*
 * Wakes a thread that waits on the media socket by sending a one-byte datagram to that socket's
 * address. The descriptor lives in one mutex-guarded cell that owns it: install replaces it, wake
 * returns while none is set, and close_waker empties the cell.
 */
#include "vd_session/net/waker.hpp"

#include <sys/socket.h>
#include <unistd.h>

namespace vd_session::net {

NetWaker::NetWaker() : cell_(std::make_shared<Cell>()) {}

NetWaker::Cell::~Cell() {
    if (fd >= 0) ::close(fd);
}

void NetWaker::install(int waker_fd, const vd_net::SocketAddress& media) const {
    std::lock_guard lock{cell_->mutex};
    if (cell_->fd >= 0) ::close(cell_->fd);
    cell_->fd = waker_fd;
    cell_->media = media;
}

void wake(const NetWaker& waker) {
    auto& cell = *waker.cell_;
    std::lock_guard lock{cell.mutex};
    if (cell.fd < 0) return;
    sockaddr_storage sa{};
    const socklen_t len = cell.media.to_sockaddr(sa);
    const std::uint8_t byte = 0;
    // A failed wake costs at most one turn of the 20 ms wait.
    (void)::sendto(cell.fd, &byte, 1, MSG_DONTWAIT | MSG_NOSIGNAL, reinterpret_cast<sockaddr*>(&sa), len);
}

void close_waker(const NetWaker& waker) {
    auto& cell = *waker.cell_;
    std::lock_guard lock{cell.mutex};
    if (cell.fd >= 0) ::close(cell.fd);
    // Without the -1, the destructor or a later install would close this number again, when it may
    // already belong to another open file.
    cell.fd = -1;
}

}  // namespace vd_session::net
