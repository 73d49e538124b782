#pragma once
// The filter on a connection through the cloud broker. It reads the broker's
// own messages, checks that the broker put us through to the device we
// dialled and that the device's key is the one pinned here, holds the host's
// session description until the host's signature over it checks out, and
// signs the description this side sends. Everything else passes untouched.
// One guard serves one connection, called only by that connection's owner.

#include "vd_cloud/keys.hpp"
#include "vd_cloud/records.hpp"
#include "vd_cloud/store.hpp"

#include "vd_signal/connection.hpp"
#include "vd_signal/filter.hpp"

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace vd_cloud::guard {

// The description kind a role sends: "offer" for the agent, "answer" for the viewer.
std::string_view own_kind(Role role);
// The kind it receives: the other one.
std::string_view peer_kind(Role role);

// The SDP of `text` when the session's own reader takes it for a description
// of `kind`, whatever form it came in (object or array, escaped keys): its
// `sdp`, empty when there is none. Nothing for any other text.
std::optional<std::string> read_description(std::string_view text, std::string_view kind);

// How much may wait behind a held description before the connection is
// refused. No more than the connection itself keeps back, which would drop
// what is over (held candidates lost, the session going on) before the guard
// could refuse it.
struct Limits {
    std::size_t held_texts = vd_signal::held_count_limit;
    std::size_t held_bytes = vd_signal::held_bytes_limit;
};

class Guard final : public vd_signal::SignalFilter {
public:
    Guard(std::optional<Device> expected, Role role, std::shared_ptr<const SigningKey> key,
          std::shared_ptr<store::SharedPins> pins, Limits limits = {});

    std::expected<std::vector<std::string>, std::string> outgoing(
        const vd_proto::signal::SignalMessage& message) override;
    vd_signal::FilterVerdict incoming(std::string_view text) override;

    const std::optional<std::string>& session() const { return session_; }
    const std::optional<Device>& peer() const { return peer_; }

private:
    vd_signal::FilterVerdict on_peer(const vd_proto::cloud::BrokerMessage::Peer& peer);
    vd_signal::FilterVerdict on_auth(const vd_proto::cloud::BrokerMessage::Auth& auth);
    vd_signal::FilterVerdict hold(std::size_t bytes);

    std::optional<Device> expected_;
    std::optional<Device> peer_;
    std::optional<std::string> session_;
    std::optional<std::string> held_;
    std::size_t held_texts_ = 0;
    std::size_t held_bytes_ = 0;
    std::shared_ptr<const SigningKey> key_;
    std::shared_ptr<store::SharedPins> pins_;
    Role role_;
    Limits limits_;
};

}  // namespace vd_cloud::guard
