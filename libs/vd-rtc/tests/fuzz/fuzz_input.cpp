// The input path of a peer on arbitrary datagrams: the RFC 7983 sort, STUN
// (with and without valid credentials), DTLS records, and below DTLS the SCTP
// packets and DCEP messages that only an authenticated host could send.
//
// The first byte picks the layer; the rest is the datagram.

#include "../../src/data_channels.hpp"
#include "vd_stun/stun.hpp"
#include "../session_config.hpp"
#include "../test_host.hpp"

#include <usrsctp.h>

#include <cstddef>
#include <cstdint>
#include <memory>

namespace {

using namespace vd_rtc;

const vd_net::SocketAddress ours = *vd_net::SocketAddress::parse("127.0.0.1:50000");
const vd_net::SocketAddress host_address = *vd_net::SocketAddress::parse("127.0.0.1:40000");
vd_base::Instant now = vd_base::Instant{} + std::chrono::hours{1};

// A peer that has answered a host's offer: ICE checking, DTLS waiting.
std::unique_ptr<Peer> answered_peer() {
    auto peer = std::make_unique<Peer>(*Peer::create(testing::session_config(), now));
    (void)peer->add_local_candidate(Candidate::host(ours));
    testing::TestHost host({}, now);
    (void)peer->accept(*Peer::read_offer(host.offer()));
    return peer;
}

void drain(Peer& peer) {
    for (int i = 0; i < 1000; ++i) {
        auto out = peer.poll_output();
        if (!out || std::holds_alternative<Deadline>(*out)) return;
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 1) return 0;
    std::span<const std::uint8_t> datagram(data + 1, size - 1);
    now += std::chrono::milliseconds{7};
    switch (data[0] % 4) {
        case 0: {
            static std::unique_ptr<Peer> peer = answered_peer();
            Datagram d{Protocol::Udp, host_address, ours, datagram};
            (void)peer->accepts(d);
            if (!peer->handle_input(now, d)) peer = answered_peer();  // a failed peer stays failed
            drain(*peer);
            break;
        }
        case 1: {
            if (auto m = vd_stun::decode(datagram)) {
                (void)vd_stun::verify_integrity(*m, vd_stun::short_term_key("hostpassword0123456789ab"));
                (void)vd_stun::text_attribute(*m, vd_stun::attr::username);
                (void)vd_stun::u32_attribute(*m, vd_stun::attr::priority);
                (void)vd_stun::u64_attribute(*m, vd_stun::attr::ice_controlling);
                (void)vd_stun::xor_address_attribute(*m, vd_stun::attr::xor_mapped_address);
                (void)vd_stun::error_code(*m);
            }
            break;
        }
        case 2: {
            // usrsctp checks CRC32c first; skip it so that the fuzzer reaches the chunks.
            static bool once = (usrsctp_enable_crc32c_offload(), true);
            (void)once;
            static SctpAssociation association(5000, 5000, 1 << 20, 262144);
            static bool started = association.start(now).has_value();
            (void)started;
            association.handle_packet(now, datagram);
            while (association.poll_packet()) {
            }
            while (association.poll_message()) {
            }
            while (association.poll_reset()) {
            }
            break;
        }
        case 3: {
            static SctpAssociation association(5001, 5001, 1 << 20, 262144);
            DataChannels channels(association, 1 << 20, 65536);
            if (datagram.size() < 3) break;
            std::uint32_t ppid = 50 + datagram[0] % 8;
            std::uint16_t stream = datagram[1];
            channels.handle_message(SctpMessage{stream, ppid, {datagram.begin() + 2, datagram.end()}, false});
            channels.handle_reset(stream);
            while (channels.poll_event()) {
            }
            break;
        }
    }
    return 0;
}
