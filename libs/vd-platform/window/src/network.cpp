// Network changes from rtnetlink: a socket subscribed to link and address
// notices, read on a thread of its own until it is cancelled.

#include "vd_platform/win/network.hpp"

#include "state.hpp"

#include <vd_base/log.hpp>
#include <vd_base/thread.hpp>

#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <thread>

namespace vd_platform::win {

struct IpChangeNotification::Impl {
    int sock = -1;
    int stop = -1;
    std::function<void()> callback;
    std::thread thread;

    ~Impl() {
        if (sock >= 0) ::close(sock);
        if (stop >= 0) ::close(stop);
    }

    void run() {
        std::array<char, 16384> buf{};
        for (;;) {
            pollfd fds[2] = {{sock, POLLIN, 0}, {stop, POLLIN, 0}};
            if (::poll(fds, 2, -1) < 0) {
                if (errno == EINTR) continue;
                return;
            }
            if (fds[1].revents) return;
            if (!fds[0].revents) continue;
            // One call per batch of notices: a change usually comes as a few.
            bool changed = false;
            for (;;) {
                ssize_t n = ::recv(sock, buf.data(), buf.size(), MSG_DONTWAIT);
                if (n < 0) {
                    // ENOBUFS: notices were lost, so something changed.
                    if (errno == ENOBUFS) changed = true;
                    if (errno == EINTR || errno == ENOBUFS) continue;
                    break;
                }
                if (n == 0) break;
                auto len = static_cast<unsigned>(n);
                for (auto* h = reinterpret_cast<nlmsghdr*>(buf.data()); NLMSG_OK(h, len); h = NLMSG_NEXT(h, len)) {
                    switch (h->nlmsg_type) {
                        case RTM_NEWLINK:
                        case RTM_DELLINK:
                        case RTM_NEWADDR:
                        case RTM_DELADDR:
                            changed = true;
                            break;
                        default:
                            break;
                    }
                }
            }
            if (changed) callback();
        }
    }
};

IpChangeNotification::IpChangeNotification(std::shared_ptr<Impl> impl) : impl_(std::move(impl)) {}

IpChangeNotification::~IpChangeNotification() { cancel(); }

void IpChangeNotification::cancel() {
    if (!impl_ || !impl_->thread.joinable()) return;
    std::uint64_t one = 1;
    [[maybe_unused]] auto n = ::write(impl_->stop, &one, sizeof one);
    // From the callback itself: the loop sees the stop when it returns, and
    // its own share of the state keeps that alive.
    if (impl_->thread.get_id() == std::this_thread::get_id()) impl_->thread.detach();
    else impl_->thread.join();
}

std::expected<std::unique_ptr<IpChangeNotification>, int> notify_ip_interface_change(std::function<void()> callback) {
    auto impl = std::make_shared<IpChangeNotification::Impl>();
    impl->callback = std::move(callback);
    impl->sock = ::socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC, NETLINK_ROUTE);
    if (impl->sock < 0) return std::unexpected(errno);
    sockaddr_nl addr{};
    addr.nl_family = AF_NETLINK;
    addr.nl_groups = RTMGRP_LINK | RTMGRP_IPV4_IFADDR | RTMGRP_IPV6_IFADDR;
    if (::bind(impl->sock, reinterpret_cast<sockaddr*>(&addr), sizeof addr) < 0) return std::unexpected(errno);
    impl->stop = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (impl->stop < 0) return std::unexpected(errno);
    try {
        impl->thread = vd_base::spawn_thread("vd-net-watch", [impl] { impl->run(); });
    } catch (const std::system_error& e) {
        return std::unexpected(e.code().value());
    }
    return std::make_unique<IpChangeNotification>(std::move(impl));
}

}  // namespace vd_platform::win
