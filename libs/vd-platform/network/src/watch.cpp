// The netlink socket, read on a thread of its own until it is cancelled.

#include "vd_platform/network/watch.hpp"

#include "vd_platform/network/changes.hpp"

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

namespace vd_platform::network {

namespace {

// Large enough for a dump's batch of messages.
constexpr std::size_t buffer_size = 32768;
// A dump of this machine's links and addresses answers at once; this only
// keeps a kernel that never says "done" from stalling the caller.
constexpr int dump_wait_ms = 1000;

bool request_dump(int sock, std::uint16_t type, std::uint8_t family, std::uint32_t seq) {
    struct {
        nlmsghdr h;
        rtgenmsg g;
    } req{};
    req.h.nlmsg_len = NLMSG_LENGTH(sizeof(rtgenmsg));
    req.h.nlmsg_type = type;
    req.h.nlmsg_flags = NLM_F_REQUEST | NLM_F_DUMP;
    req.h.nlmsg_seq = seq;
    req.g.rtgen_family = family;
    return ::send(sock, &req, req.h.nlmsg_len, 0) == static_cast<ssize_t>(req.h.nlmsg_len);
}

}  // namespace

struct Watch::Impl {
    int sock = -1;
    int stop = -1;
    std::function<void()> changed;
    ChangeFilter filter;
    std::thread thread;
    alignas(nlmsghdr) std::array<std::uint8_t, buffer_size> buf{};

    ~Impl() {
        if (sock >= 0) ::close(sock);
        if (stop >= 0) ::close(stop);
    }

    // What the machine has now, so that only later notices count. Notices
    // that arrive meanwhile are taken in as they come, and do not count.
    void read_dump(std::uint16_t type, std::uint32_t seq) {
        if (!request_dump(sock, type, AF_UNSPEC, seq)) return;
        for (;;) {
            pollfd fd{sock, POLLIN, 0};
            if (::poll(&fd, 1, dump_wait_ms) <= 0) return;
            const ssize_t n = ::recv(sock, buf.data(), buf.size(), 0);
            if (n <= 0) return;
            auto len = static_cast<unsigned>(n);
            for (auto* h = reinterpret_cast<nlmsghdr*>(buf.data()); NLMSG_OK(h, len); h = NLMSG_NEXT(h, len)) {
                if (h->nlmsg_seq == seq && (h->nlmsg_type == NLMSG_DONE || h->nlmsg_type == NLMSG_ERROR)) {
                    take(std::span{buf.data(), static_cast<std::size_t>(n)});
                    return;
                }
            }
            take(std::span{buf.data(), static_cast<std::size_t>(n)});
        }
    }

    bool take(std::span<const std::uint8_t> bytes) {
        bool any = false;
        for (const auto& notice : parse_notices(bytes)) any |= filter.take(notice);
        return any;
    }

    void run() {
        for (;;) {
            pollfd fds[2] = {{sock, POLLIN, 0}, {stop, POLLIN, 0}};
            if (::poll(fds, 2, -1) < 0) {
                if (errno == EINTR) continue;
                return;
            }
            if (fds[1].revents) return;
            if (!fds[0].revents) continue;
            // One call per batch of notices: a change usually comes as a few.
            bool any = false;
            for (;;) {
                const ssize_t n = ::recv(sock, buf.data(), buf.size(), MSG_DONTWAIT);
                if (n < 0) {
                    // ENOBUFS: notices were lost, so something may have changed.
                    if (errno == ENOBUFS) any = true;
                    if (errno == EINTR || errno == ENOBUFS) continue;
                    break;
                }
                if (n == 0) break;
                any |= take(std::span{buf.data(), static_cast<std::size_t>(n)});
            }
            if (any) changed();
        }
    }
};

Watch::Watch(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

Watch::~Watch() { cancel(); }

void Watch::cancel() {
    if (!impl_ || !impl_->thread.joinable()) return;
    std::uint64_t one = 1;
    [[maybe_unused]] auto n = ::write(impl_->stop, &one, sizeof one);
    impl_->thread.join();
}

std::expected<std::unique_ptr<Watch>, int> Watch::start(std::function<void()> changed) {
    auto impl = std::make_unique<Impl>();
    impl->changed = std::move(changed);
    impl->sock = ::socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC, NETLINK_ROUTE);
    if (impl->sock < 0) return std::unexpected(errno);
    sockaddr_nl addr{};
    addr.nl_family = AF_NETLINK;
    addr.nl_groups = RTMGRP_LINK | RTMGRP_IPV4_IFADDR | RTMGRP_IPV6_IFADDR;
    if (::bind(impl->sock, reinterpret_cast<sockaddr*>(&addr), sizeof addr) < 0) return std::unexpected(errno);
    impl->stop = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (impl->stop < 0) return std::unexpected(errno);
    impl->read_dump(RTM_GETLINK, 1);
    impl->read_dump(RTM_GETADDR, 2);
    auto* raw = impl.get();
    try {
        raw->thread = vd_base::spawn_thread("vd-net-watch", [raw] { raw->run(); });
    } catch (const std::system_error& e) {
        return std::unexpected(e.code().value());
    }
    return std::make_unique<Watch>(std::move(impl));
}

}  // namespace vd_platform::network
