/*
 * Ties the two ends of a connection to their device keys by signing the session description sent
 * and checking the one received. Incoming texts take a fixed path: the broker's peer record sets
 * the session and the peer, the peer's description is then held back along with whatever follows
 * it, and a valid signature releases them. Outgoing descriptions are signed over the same session
 * id, so the peer record has to arrive before either direction can work. A text out of this order
 * is rejected.
 */
#include "vd_cloud/guard.hpp"

#include "vd_base/log.hpp"

#include <fmt/format.h>

#include <mutex>

namespace vd_cloud::guard {
namespace {

using vd_proto::cloud::BrokerMessage;
using vd_proto::signal::SignalMessage;
using vd_signal::FilterVerdict;

constexpr std::string_view kLog = "vd_cloud::guard";

}  // namespace

std::string_view own_kind(Role role) { return role == Role::Viewer ? "answer" : "offer"; }
std::string_view peer_kind(Role role) { return role == Role::Viewer ? "offer" : "answer"; }

std::optional<std::string> read_description(std::string_view text, std::string_view kind) {
    // The reader the connection delivers with: whatever it would take for a
    // description of this kind is one, an array or an object with an escaped
    // key among them; a text it refuses is never delivered at all.
    auto message = SignalMessage::from_json(text);
    if (!message || message->type() != kind) return std::nullopt;
    // A missing sdp becomes empty text, just as in outgoing, so signer and verifier build the same
    // signed text.
    return message->to_fields().sdp.value_or("");
}

Guard::Guard(std::optional<Device> expected, Role role, std::shared_ptr<const SigningKey> key,
             std::shared_ptr<store::SharedPins> pins, Limits limits)
    : expected_(std::move(expected)), key_(std::move(key)), pins_(std::move(pins)), role_(role), limits_(limits) {}

std::expected<std::vector<std::string>, std::string> Guard::outgoing(const SignalMessage& message) {
    // Only our own description needs a signature; for other messages the empty list means there is
    // nothing to add.
    if (message.type() != own_kind(role_)) return std::vector<std::string>{};
    if (!session_) return std::unexpected(std::string{"no cloud session yet"});
    auto sdp = message.to_fields().sdp.value_or("");
    // The signed text names the session and the kind as well as the sdp, so a signature made for
    // one session, or for an offer, does not verify for another session or for an answer.
    auto sig = key_->sign(vd_proto::cloud::auth_text(*session_, own_kind(role_), sdp));
    return std::vector<std::string>{BrokerMessage{BrokerMessage::Auth{std::move(sig)}}.to_json()};
}

FilterVerdict Guard::incoming(std::string_view text) {
    // Broker records are recognised first, even while a description is held: the signature that
    // ends the holding arrives this way and must not be queued itself.
    if (auto broker = BrokerMessage::sniff(text)) {
        return std::visit(
            [&](const auto& m) -> FilterVerdict {
                using T = std::decay_t<decltype(m)>;
                if constexpr (std::is_same_v<T, BrokerMessage::Peer>) {
                    return on_peer(m);
                } else if constexpr (std::is_same_v<T, BrokerMessage::Auth>) {
                    return on_auth(m);
                } else if constexpr (std::is_same_v<T, BrokerMessage::Error>) {
                    return FilterVerdict::reject(m.message);
                } else {
                    // The broker's session record is not used: the id comes with the peer.
                    return FilterVerdict::drop();
                }
            },
            broker->message);
    }

    auto description = read_description(text, peer_kind(role_));
    if (held_) {
        // A second description before the first is signed would let the
        // signature of one vouch for the other: nothing may replace it.
        if (description)
            return FilterVerdict::reject(fmt::format("a second {} before the first was signed", peer_kind(role_)));
        return hold(text.size());
    }
    if (!description) return FilterVerdict::pass();
    if (!peer_ || !session_)
        return FilterVerdict::reject(fmt::format("{} before the broker said who sent it", peer_kind(role_)));
    // From here on held_ marks the waiting state. The counters restart for each description, and
    // the description counts as the first held text.
    held_ = std::move(*description);
    held_texts_ = 0;
    held_bytes_ = 0;
    return hold(text.size());
}

FilterVerdict Guard::hold(std::size_t bytes) {
    // The text is counted before the comparison, so the limits are inclusive: with held_texts at
    // 3, the description and two more texts are held and the next one is rejected.
    ++held_texts_;
    held_bytes_ += bytes;
    if (held_texts_ > limits_.held_texts || held_bytes_ > limits_.held_bytes)
        return FilterVerdict::reject(fmt::format("too much waiting for {}'s signature", peer_ ? peer_->name : "the host"));
    return FilterVerdict::hold();
}

FilterVerdict Guard::on_peer(const BrokerMessage::Peer& m) {
    if (!expected_) return FilterVerdict::reject("unexpected peer");
    const auto& device = m.device;
    // Id and key must both match the expected device, and the peer must have the opposite role: a
    // viewer never accepts another viewer.
    if (device.id != expected_->id || device.key != expected_->key || device.kind == role_)
        return FilterVerdict::reject(
            fmt::format("Vorn Cloud connected us to {} ({}), not {}", device.name, device.id, expected_->name));
    // The signed text is framed by line feeds: a session id holding one could
    // make one signed text read as another.
    if (m.session.find('\n') != std::string::npos)
        return FilterVerdict::reject("the broker's session id has a line break; refusing");
    if (role_ == Role::Viewer) {
        // Only a viewer compares the host's key with the stored pins. The mutex covers the check
        // because the pins are shared, and the check comes before session_ and peer_ are set, so a
        // refused peer leaves both untouched.
        std::lock_guard lock{pins_->mutex};
        auto judged = pins_->pins.check(device.id, device.key);
        if (!judged) return FilterVerdict::reject(judged.error().text);
        if (*judged == store::PinCheck::Changed)
            return FilterVerdict::reject(fmt::format(
                "{}'s key changed since this computer last connected to it; refusing (remove the device in Vorn "
                "Cloud and sign its agent in again if that's expected)",
                device.name));
        if (*judged == store::PinCheck::Pinned) vd_base::log::info(kLog, "cloud: pinned {}'s key", device.name);
    }
    // The same peer record may come again, but the session id stays fixed once set, since our own
    // signature may already cover it.
    if (session_ && *session_ != m.session) return FilterVerdict::reject("the broker switched sessions");
    session_ = m.session;
    peer_ = device;
    return FilterVerdict::drop();
}

FilterVerdict Guard::on_auth(const BrokerMessage::Auth& m) {
    // held_ is emptied whatever the outcome, so one description gets one attempt; a second
    // signature finds nothing held and is rejected.
    auto held = std::exchange(held_, std::nullopt);
    if (!held || !peer_ || !session_) return FilterVerdict::reject("a signature with nothing to sign");
    auto text = vd_proto::cloud::auth_text(*session_, peer_kind(role_), *held);
    if (!verify(peer_->key, text, m.sig))
        return FilterVerdict::reject(
            fmt::format("{}'s {} isn't signed by its device key; refusing", peer_->name, peer_kind(role_)));
    return FilterVerdict::release();
}

}  // namespace vd_cloud::guard
