#pragma once
// Notice of network changes, as NotifyIpInterfaceChange gives it: a callback,
// on a thread of the layer's, whenever an interface or one of its addresses
// comes, goes or changes (rtnetlink). The socket is opened on the calling
// thread, so it watches that thread's network namespace.

#include <expected>
#include <functional>
#include <memory>
#include <string>

namespace vd_platform::win {

class IpChangeNotification {
public:
    ~IpChangeNotification();  // cancels
    IpChangeNotification(const IpChangeNotification&) = delete;
    IpChangeNotification& operator=(const IpChangeNotification&) = delete;

    // No callback runs after this returns (from the callback itself it only
    // stops later ones).
    void cancel();

    struct Impl;
    explicit IpChangeNotification(std::shared_ptr<Impl> impl);

private:
    std::shared_ptr<Impl> impl_;
};

// The error is the errno of the failed step.
std::expected<std::unique_ptr<IpChangeNotification>, int> notify_ip_interface_change(std::function<void()> callback);

}  // namespace vd_platform::win
