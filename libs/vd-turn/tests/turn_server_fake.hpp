#pragma once
// The relay's side of the TURN exchange, as far as unit tests of the client
// need it: read what the client sent and build answers to it.

#include "vd_turn/client.hpp"
#include "vd_stun/stun.hpp"

#include <functional>
#include <vector>

namespace vd_turn::testing {

using Bytes = std::vector<std::uint8_t>;

inline std::vector<Bytes> drain(client::TurnClient& c) {
    std::vector<Bytes> out;
    while (auto d = c.poll_transmit()) out.push_back(std::move(*d));
    return out;
}

inline vd_stun::StunMessage read(const Bytes& b) {
    auto m = vd_stun::decode(b);
    if (!m) throw std::runtime_error("not a STUN message");
    return *m;
}

// An answer to `request` of the given class, with attributes added by `add`
// and MESSAGE-INTEGRITY when a key is given.
inline Bytes answer(const Bytes& request, vd_stun::Class cls, const std::function<void(Bytes&)>& add = {},
                    const vd_stun::Key* key = nullptr) {
    auto r = read(request);
    auto m = vd_stun::start_message(vd_stun::message_type(r.method, cls), r.transaction_id);
    if (add) add(m);
    vd_stun::add_message_integrity(m, key);
    return m;
}

inline void add_error(Bytes& m, std::uint16_t code, std::string_view reason) {
    Bytes v = {0, 0, static_cast<std::uint8_t>(code / 100), static_cast<std::uint8_t>(code % 100)};
    v.insert(v.end(), reason.begin(), reason.end());
    vd_stun::add_attribute(m, vd_stun::attr::error_code, v);
}

inline void add_lifetime(Bytes& m, std::uint32_t seconds) {
    const std::uint8_t v[4] = {static_cast<std::uint8_t>(seconds >> 24), static_cast<std::uint8_t>(seconds >> 16),
                               static_cast<std::uint8_t>(seconds >> 8), static_cast<std::uint8_t>(seconds)};
    vd_stun::add_attribute(m, vd_stun::attr::lifetime, v);
}

}  // namespace vd_turn::testing
