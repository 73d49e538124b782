#pragma once
// The session network as the event loop uses it, together with the clock the
// loop reads. In a session it is the SessionNet and the steady clock; the
// loop's tests put a fake clock and a scripted network behind it, so that
// silence, the connect limit and the statistics second run in no time.

#include "vd_base/time.hpp"
#include "vd_session/net.hpp"

#include <memory>
#include <optional>
#include <string>
#include <utility>

namespace vd_session::viewer {

class Link {
public:
    virtual ~Link() = default;
    virtual vd_base::Instant now() const = 0;
    virtual std::expected<void, net::WaitError> wait_input(net::Stack& stack, vd_base::Instant deadline,
                                                           vd_base::Duration max_wait) = 0;
    virtual void send_datagram(const net::Transmit& transmit) = 0;
    virtual vd_base::Instant last_receive() const = 0;
    virtual void set_selected_pair(std::optional<std::pair<vd_net::SocketAddress, vd_net::SocketAddress>> pair) = 0;
    virtual void add_remote_relay(const vd_net::SocketAddress& address) = 0;
    virtual std::optional<std::pair<bool, std::string>> path_label() const = 0;
    virtual std::string no_path_message() const = 0;
};

// The loop's link over the session's own network.
std::unique_ptr<Link> net_link(net::SessionNet net);

}  // namespace vd_session::viewer
