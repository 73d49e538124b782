#include "vd_turn/client.hpp"

#include "vd_base/log.hpp"

#include <algorithm>
#include <chrono>

namespace vd_turn::client {
namespace {

using namespace std::chrono_literals;
namespace attr = vd_stun::attr;

constexpr std::string_view target = "vd_turn::client";

constexpr Duration first_timeout = 250ms;
constexpr int max_sends = 6;
constexpr std::uint32_t requested_lifetime = 600;
constexpr Duration permission_lifetime = 240s;  // refreshed before the server's 300 s run out
constexpr Duration channel_lifetime = 540s;     // refreshed before the server's 600 s run out
constexpr std::uint16_t first_channel = 0x4000;
constexpr std::uint16_t channel_limit = 0x5000;  // ChannelData is told apart by the top nibble 0100
constexpr std::uint8_t transport_udp = 17;
// Both ChannelData and a Send indication carry the payload under a 16-bit
// length; a larger payload cannot be framed (and no UDP datagram is that big).
constexpr std::size_t max_payload = 0xFFFF - 64;

std::string optional_text(const std::optional<vd_net::SocketAddress>& a) {
    return a ? fmt::format("Some({})", *a) : std::string{"None"};
}

// Half the granted lifetime, so a refresh that needs its retransmissions still
// lands in time; a short grant is taken as a minute, so the client never
// refreshes more often than every 30 s.
Duration refresh_delay(const vd_stun::StunMessage& m) {
    auto lifetime = vd_stun::lifetime(m);
    if (!lifetime) return 300s;
    std::uint32_t seconds = *lifetime < 61 ? 60 : *lifetime;
    return std::chrono::seconds{seconds / 2};
}

}  // namespace

TurnClient::TurnClient(vd_net::SocketAddress server, std::string username, std::string credential, Instant now)
    : server_(server), username_(std::move(username)), credential_(std::move(credential)), next_channel_(first_channel) {
    send_request(Allocate{}, now);
}

std::optional<std::vector<std::uint8_t>> TurnClient::poll_transmit() {
    if (outgoing_.empty()) return std::nullopt;
    auto d = std::move(outgoing_.front());
    outgoing_.pop_front();
    return d;
}

std::optional<Instant> TurnClient::next_timeout() const {
    std::optional<Instant> next;
    auto consider = [&](Instant at) {
        if (!next || at < *next) next = at;
    };
    for (const auto& [id, t] : transactions_) consider(t.sent + t.timeout);
    // Refreshes are served only while allocated; counting them in another
    // state would give the caller a timer that is always due and never served.
    if (state_ == State::Allocated) {
        for (const auto& [ip, p] : permissions_) {
            if (p.refresh && !p.pending) consider(*p.refresh);
        }
        for (const auto& [peer, c] : channels_) {
            if (c.refresh && !c.pending) consider(*c.refresh);
        }
        if (refresh_) consider(*refresh_);
    }
    return next;
}

void TurnClient::send_request(const RequestKind& kind, Instant now, int stale_retries) {
    auto id = vd_stun::random_transaction_id();
    std::vector<std::uint8_t> m;
    std::visit(
        [&](const auto& k) {
            using K = std::decay_t<decltype(k)>;
            if constexpr (std::is_same_v<K, Allocate>) {
                m = vd_stun::start_message(vd_stun::message_type(vd_stun::method::allocate, vd_stun::Class::Request), id);
                const std::uint8_t transport[4] = {transport_udp, 0, 0, 0};
                vd_stun::add_attribute(m, attr::requested_transport, transport);
                const std::uint8_t lifetime[4] = {0, 0, requested_lifetime >> 8, requested_lifetime & 0xFF};
                vd_stun::add_attribute(m, attr::lifetime, lifetime);
            } else if constexpr (std::is_same_v<K, Refresh>) {
                m = vd_stun::start_message(vd_stun::message_type(vd_stun::method::refresh, vd_stun::Class::Request), id);
                const std::uint8_t lifetime[4] = {
                    static_cast<std::uint8_t>(k.lifetime >> 24), static_cast<std::uint8_t>(k.lifetime >> 16),
                    static_cast<std::uint8_t>(k.lifetime >> 8), static_cast<std::uint8_t>(k.lifetime)};
                vd_stun::add_attribute(m, attr::lifetime, lifetime);
            } else if constexpr (std::is_same_v<K, CreatePermission>) {
                m = vd_stun::start_message(vd_stun::message_type(vd_stun::method::create_permission, vd_stun::Class::Request), id);
                vd_stun::add_xor_address(m, attr::xor_peer_address, vd_net::SocketAddress{k.peer, 0});
            } else {
                m = vd_stun::start_message(vd_stun::message_type(vd_stun::method::channel_bind, vd_stun::Class::Request), id);
                const std::uint8_t number[4] = {static_cast<std::uint8_t>(k.number >> 8),
                                                static_cast<std::uint8_t>(k.number), 0, 0};
                vd_stun::add_attribute(m, attr::channel_number, number);
                vd_stun::add_xor_address(m, attr::xor_peer_address, k.peer);
            }
        },
        kind);
    if (realm_ && nonce_ && key_) {
        vd_stun::add_attribute(m, attr::username, username_);
        vd_stun::add_attribute(m, attr::realm, *realm_);
        vd_stun::add_attribute(m, attr::nonce, *nonce_);
        vd_stun::add_message_integrity(m, &*key_);
    } else {
        vd_stun::add_message_integrity(m, nullptr);
    }
    outgoing_.push_back(m);
    transactions_.insert_or_assign(id, Transaction{std::move(m), kind, now, first_timeout, 1, stale_retries});
}

void TurnClient::fail(std::string text) {
    // The first failure is the one the caller reports; later ones (a refused
    // release, say) would only hide it.
    if (state_ == State::Failed) return;
    state_ = State::Failed;
    failure_ = std::move(text);
}

void TurnClient::give_up(const Transaction& t) {
    std::visit(
        [&](const auto& k) {
            using K = std::decay_t<decltype(k)>;
            if constexpr (std::is_same_v<K, Allocate>) {
                fail(fmt::format("no answer from the relay {}", server_));
            } else if constexpr (std::is_same_v<K, CreatePermission>) {
                permissions_[k.peer].pending = false;
            } else if constexpr (std::is_same_v<K, ChannelBind>) {
                channels_.erase(k.peer);
                channel_peers_.erase(k.number);
            }
        },
        t.kind);
}

void TurnClient::handle_timeout(Instant now) {
    std::vector<vd_stun::TransactionId> due;
    for (const auto& [id, t] : transactions_) {
        if (t.sent + t.timeout <= now) due.push_back(id);
    }
    for (const auto& id : due) {
        auto node = transactions_.extract(id);
        auto& t = node.mapped();
        if (t.sends < max_sends) {
            outgoing_.push_back(t.bytes);
            t.sent = now;
            t.timeout *= 2;
            ++t.sends;
            transactions_.insert(std::move(node));
        } else {
            give_up(t);
        }
    }

    if (state_ != State::Allocated) return;
    if (refresh_ && *refresh_ <= now) {
        refresh_.reset();
        send_request(Refresh{requested_lifetime}, now);
    }
    for (auto& [ip, p] : permissions_) {
        if (p.refresh && !p.pending && *p.refresh <= now) {
            p.pending = true;
            send_request(CreatePermission{ip}, now);
        }
    }
    for (auto& [peer, c] : channels_) {
        if (c.refresh && !c.pending && *c.refresh <= now) {
            c.pending = true;
            send_request(ChannelBind{peer, c.number}, now);
        }
    }
}

std::optional<Relayed> TurnClient::channel_data(std::span<const std::uint8_t> d) {
    auto number = static_cast<std::uint16_t>((d[0] << 8) | d[1]);
    std::size_t length = static_cast<std::size_t>((d[2] << 8) | d[3]);
    if (d.size() < 4 + length) return std::nullopt;
    auto peer = channel_peers_.find(number);
    if (peer == channel_peers_.end()) return std::nullopt;
    bytes_received_ += length;
    return Relayed{peer->second, d.subspan(4, length)};
}

std::optional<Relayed> TurnClient::handle_input(std::span<const std::uint8_t> datagram, Instant now) {
    if (datagram.size() >= 4 && (datagram[0] & 0xF0) == 0x40) return channel_data(datagram);

    auto m = vd_stun::decode(datagram);
    if (!m) return std::nullopt;

    if (m->method == vd_stun::method::data && m->cls == vd_stun::Class::Indication) {
        auto peer = vd_stun::xor_address_attribute(*m, attr::xor_peer_address);
        const auto* data = m->find(attr::data);
        if (!peer || data == nullptr) return std::nullopt;
        bytes_received_ += data->value.size();
        return Relayed{*peer, data->value};
    }
    // Only answers can settle a request; anything else under a known id is noise.
    if (m->cls != vd_stun::Class::Success && m->cls != vd_stun::Class::Error) return std::nullopt;

    auto node = transactions_.extract(m->transaction_id);
    if (node.empty()) return std::nullopt;
    const auto& t = node.mapped();

    if (m->cls == vd_stun::Class::Success) {
        if (key_ && m->find(attr::message_integrity) != nullptr && !vd_stun::verify_integrity(*m, *key_)) {
            vd_base::log::warn(target, "turn: response with a bad MESSAGE-INTEGRITY from {}; ignored", server_);
            transactions_.insert(std::move(node));
            return std::nullopt;
        }
        on_success(t, *m, now);
    } else {
        on_error(t, *m, now);
    }
    return std::nullopt;
}

void TurnClient::on_success(const Transaction& t, const vd_stun::StunMessage& m, Instant now) {
    std::visit(
        [&](const auto& k) {
            using K = std::decay_t<decltype(k)>;
            if constexpr (std::is_same_v<K, Allocate>) {
                if (state_ != State::Allocating) return;
                auto relayed = vd_stun::xor_address_attribute(m, attr::xor_relayed_address);
                auto mapped = vd_stun::xor_address_attribute(m, attr::xor_mapped_address);
                if (!relayed) {
                    fail("allocation without a relayed address");
                    return;
                }
                relayed_ = relayed;
                mapped_ = mapped;
                refresh_ = now + refresh_delay(m);
                state_ = State::Allocated;
                vd_base::log::info(target, "turn: relayed {} via {} (we're {} to it)", optional_text(relayed_), server_,
                                   optional_text(mapped_));
            } else if constexpr (std::is_same_v<K, Refresh>) {
                if (k.lifetime != 0) refresh_ = now + refresh_delay(m);
            } else if constexpr (std::is_same_v<K, CreatePermission>) {
                auto& p = permissions_[k.peer];
                p.refresh = now + permission_lifetime;
                p.pending = false;
            } else {
                if (auto c = channels_.find(k.peer); c != channels_.end()) {
                    c->second.refresh = now + channel_lifetime;
                    c->second.pending = false;
                }
                // A bound channel also holds a permission for its peer on the server.
                permissions_[k.peer.ip()].refresh = now + permission_lifetime;
            }
        },
        t.kind);
}

void TurnClient::on_error(const Transaction& t, const vd_stun::StunMessage& m, Instant now) {
    auto error = vd_stun::error_code(m).value_or(vd_stun::ErrorCode{});

    if (error.code == 401 && !key_) {
        auto realm = vd_stun::text_attribute(m, attr::realm);
        auto nonce = vd_stun::text_attribute(m, attr::nonce);
        if (!realm || !nonce) {
            fail("401 without realm or nonce");
            return;
        }
        key_ = vd_stun::long_term_key(username_, *realm, credential_);
        realm_ = std::move(realm);
        nonce_ = std::move(nonce);
        send_request(t.kind, now);
        return;
    }
    if (error.code == 438 && t.stale_retries < max_stale_nonce_retries) {
        if (auto nonce = vd_stun::text_attribute(m, attr::nonce)) nonce_ = std::move(nonce);
        send_request(t.kind, now, t.stale_retries + 1);
        return;
    }

    auto text = fmt::format("{} {}", error.code, error.reason);
    std::visit(
        [&](const auto& k) {
            using K = std::decay_t<decltype(k)>;
            if constexpr (std::is_same_v<K, Allocate>) {
                vd_base::log::warn(target, "turn: allocation on {} refused: {}", server_, text);
                fail(fmt::format("relay refused: {}", text));
            } else if constexpr (std::is_same_v<K, Refresh>) {
                vd_base::log::warn(target, "turn: refresh refused: {}", text);
                fail(fmt::format("relay refresh refused: {}", text));
            } else if constexpr (std::is_same_v<K, CreatePermission>) {
                vd_base::log::debug(target, "turn: permission for {} refused: {}", k.peer, text);
                permissions_[k.peer].pending = false;
            } else {
                vd_base::log::debug(target, "turn: channel for {} refused: {}", k.peer, text);
                channels_.erase(k.peer);
                channel_peers_.erase(k.number);
            }
        },
        t.kind);
}

void TurnClient::send_to(const vd_net::SocketAddress& peer, std::span<const std::uint8_t> payload, Instant now) {
    if (state_ != State::Allocated || payload.size() > max_payload) return;

    auto& permission = permissions_[peer.ip()];
    if (!permission.refresh && !permission.pending) {
        permission.pending = true;
        send_request(CreatePermission{peer.ip()}, now);
    }

    auto channel = channels_.find(peer);
    if (channel == channels_.end() && next_channel_ < channel_limit) {
        auto number = next_channel_++;
        channel = channels_.emplace(peer, Channel{std::nullopt, true, number}).first;
        channel_peers_[number] = peer;
        send_request(ChannelBind{peer, number}, now);
    }

    bytes_sent_ += payload.size();

    if (channel != channels_.end() && channel->second.refresh) {
        std::vector<std::uint8_t> d;
        d.reserve(4 + payload.size());
        auto number = channel->second.number;
        d.push_back(static_cast<std::uint8_t>(number >> 8));
        d.push_back(static_cast<std::uint8_t>(number));
        d.push_back(static_cast<std::uint8_t>(payload.size() >> 8));
        d.push_back(static_cast<std::uint8_t>(payload.size()));
        d.insert(d.end(), payload.begin(), payload.end());
        outgoing_.push_back(std::move(d));
        return;
    }

    auto m = vd_stun::start_message(vd_stun::message_type(vd_stun::method::send, vd_stun::Class::Indication),
                                 vd_stun::random_transaction_id());
    m.reserve(vd_stun::header_size + 24 + 4 + payload.size() + 3);
    vd_stun::add_xor_address(m, attr::xor_peer_address, peer);
    vd_stun::add_attribute(m, attr::data, payload);
    vd_stun::add_message_integrity(m, nullptr);
    outgoing_.push_back(std::move(m));
}

void TurnClient::release(Instant now) {
    if (state_ != State::Allocated) return;
    send_request(Refresh{0}, now);
    fail("closed");
}

}  // namespace vd_turn::client
