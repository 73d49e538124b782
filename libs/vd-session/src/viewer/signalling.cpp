#include "vd_session/viewer/signalling.hpp"

#include "vd_base/log.hpp"

namespace vd_session::viewer {
namespace {

class ConnectionSignalling final : public Signalling {
public:
    explicit ConnectionSignalling(vd_signal::SignalConnection c) : c_(std::move(c)) {}

    std::expected<void, SignalError> send(const SignalMessage& m) override { return c_.send(m); }
    std::expected<std::optional<SignalMessage>, SignalError> try_recv() override { return c_.try_recv(); }
    std::expected<std::optional<SignalMessage>, SignalError> recv_timeout(vd_base::Duration t) override {
        return c_.recv_timeout(t);
    }
    void close() override {
        if (!c_.closed()) c_.close();
    }
    bool has_filter() const override { return c_.has_filter(); }
    const std::vector<net::IceServer>& ice_servers() const override { return c_.ice_servers(); }
    bool relay_only() const override { return c_.relay_only(); }
    std::optional<vd_net::IpAddress> peer_ip() const override { return c_.peer_addr().ip(); }

private:
    vd_signal::SignalConnection c_;
};

}  // namespace

SessionEnd end_from_signal_error(const SignalError& error) {
    if (error.kind == SignalError::Kind::Refused) return SessionEnd::refused(error.text);
    return SessionEnd::connection_lost(error.display());
}

std::optional<SessionEnd> send_from_window(Signalling& signalling, const SignalMessage& message) {
    auto sent = signalling.send(message);
    if (sent) return std::nullopt;
    if (sent.error().kind == SignalError::Kind::Closed) return SessionEnd::connection_lost(sent.error().display());
    vd_base::log::debug("vd_session::viewer", "signaling send: {}", sent.error().display());
    return std::nullopt;
}

std::unique_ptr<Signalling> connection_signalling(vd_signal::SignalConnection connection) {
    return std::make_unique<ConnectionSignalling>(std::move(connection));
}

}  // namespace vd_session::viewer
