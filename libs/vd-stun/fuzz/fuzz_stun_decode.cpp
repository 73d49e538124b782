/*
 * Feeds arbitrary bytes to the STUN decoder and aborts when a decoded message contradicts its
 * input; rejected input ends the run early.
 */
#include "vd_stun/stun.hpp"

#include <cstdlib>

// Every reader runs on whatever decodes; a decoded message must also describe
// its own bytes consistently.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::span<const std::uint8_t> datagram{data, size};
    auto m = vd_stun::decode(datagram);
    if (!m) return 0;
    if (m->length > size || m->length % 4 != 0 || m->bytes.size() != m->length) std::abort();
    for (const auto& a : m->attributes) {
        // Four bytes of attribute header plus the value must end inside the message.
        if (a.offset + 4 + a.value.size() > m->length) std::abort();
    }
    namespace attr = vd_stun::attr;
    (void)vd_stun::xor_address_attribute(*m, attr::xor_peer_address);
    (void)vd_stun::xor_address_attribute(*m, attr::xor_relayed_address);
    (void)vd_stun::text_attribute(*m, attr::realm);
    (void)vd_stun::error_code(*m);
    (void)vd_stun::lifetime(*m);
    // Static, so the key is derived once and not for every input.
    static const auto key = vd_stun::long_term_key("u", "r", "p");
    (void)vd_stun::verify_integrity(*m, key);
    return 0;
}
