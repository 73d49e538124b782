#include "vd_session/viewer/link.hpp"

namespace vd_session::viewer {
namespace {

class NetLink final : public Link {
public:
    explicit NetLink(net::SessionNet net) : net_(std::move(net)) {}

    vd_base::Instant now() const override { return vd_base::Clock::now(); }
    std::expected<void, net::WaitError> wait_input(net::Stack& stack, vd_base::Instant deadline,
                                                   vd_base::Duration max_wait) override {
        return net::wait_input(net_, stack, deadline, max_wait);
    }
    void send_datagram(const net::Transmit& t) override { net::send_datagram(net_, t); }
    vd_base::Instant last_receive() const override { return net_.last_receive(); }
    void set_selected_pair(std::optional<std::pair<vd_net::SocketAddress, vd_net::SocketAddress>> pair) override {
        net_.set_selected_pair(std::move(pair));
    }
    void add_remote_relay(const vd_net::SocketAddress& a) override { net_.add_remote_relay(a); }
    std::optional<std::pair<bool, std::string>> path_label() const override { return net::path_label(net_); }
    std::string no_path_message() const override { return net::no_path_message(net_); }

private:
    net::SessionNet net_;
};

}  // namespace

std::unique_ptr<Link> net_link(net::SessionNet net) { return std::make_unique<NetLink>(std::move(net)); }

}  // namespace vd_session::viewer
