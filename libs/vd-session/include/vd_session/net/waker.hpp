#pragma once
// The way into a session thread that sleeps in its network wait: any thread
// that queues a command sends one byte from the waker socket to the media
// socket, and the wait ends. Shared by the session handle and the session
// thread; empty until the session network opens, empty again when the
// thread ends.

#include "vd_net/socket_address.hpp"

#include <memory>
#include <mutex>
#include <optional>

namespace vd_session::net {

class NetWaker {
public:
    NetWaker();

    // The session network's part: owns `waker_fd` from now on and closes the
    // one stored before.
    void install(int waker_fd, const vd_net::SocketAddress& media) const;

private:
    friend void wake(const NetWaker&);
    friend void close_waker(const NetWaker&);

    struct Cell {
        std::mutex mutex;
        int fd = -1;
        vd_net::SocketAddress media;
        ~Cell();
    };
    std::shared_ptr<Cell> cell_;
};

// Ends a blocked wait_input of the session at once; nothing once closed.
void wake(const NetWaker& waker);
// Closes the waker socket; later wakes do nothing.
void close_waker(const NetWaker& waker);

}  // namespace vd_session::net
