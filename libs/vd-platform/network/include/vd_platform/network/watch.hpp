#pragma once
// Notice of network changes, as NotifyIpInterfaceChange gives it: a callback,
// on a thread of the watch's own ("vd-net-watch"), whenever a usable address
// comes or goes or a link goes up or down (rtnetlink, sifted by
// `ChangeFilter`). The socket is opened on the calling thread, so it watches
// that thread's network namespace.

#include <expected>
#include <functional>
#include <memory>

namespace vd_platform::network {

class Watch {
public:
    // The error is the errno of the failed step. What exists when it starts is
    // read first and is no change.
    static std::expected<std::unique_ptr<Watch>, int> start(std::function<void()> changed);

    ~Watch();  // cancels
    Watch(const Watch&) = delete;
    Watch& operator=(const Watch&) = delete;

    // No callback runs after this returns. Not from the callback itself.
    void cancel();

    struct Impl;
    explicit Watch(std::unique_ptr<Impl> impl);

private:
    std::unique_ptr<Impl> impl_;
};

}  // namespace vd_platform::network
