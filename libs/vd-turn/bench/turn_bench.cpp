// Per-message costs of the relay path: building and authenticating a request,
// decoding and checking an answer, and wrapping and unwrapping relayed
// datagrams (ChannelData and Data indications) in the client.

#include "vd_turn/client.hpp"
#include "vd_stun/stun.hpp"

#include "vd_base/log.hpp"

#include <benchmark/benchmark.h>

#include <chrono>

namespace {

using namespace vd_turn;
using namespace std::chrono_literals;
namespace attr = vd_stun::attr;

const vd_stun::Key key = vd_stun::long_term_key("alice", "vorn.test", "s3cret");
const vd_net::SocketAddress server = *vd_net::SocketAddress::parse("192.0.2.10:3478");
const vd_net::SocketAddress peer = *vd_net::SocketAddress::parse("203.0.113.5:6000");
const vd_base::Instant t0 = vd_base::Instant{} + 1h;
// The set-up of every run allocates; its info line is no part of the figures.
const bool quiet = (vd_base::log::set_max_level(vd_base::log::Level::Warn), true);

std::vector<std::uint8_t> permission_request() {
    auto m = vd_stun::start_message(vd_stun::message_type(vd_stun::method::create_permission, vd_stun::Class::Request),
                                 vd_stun::random_transaction_id());
    vd_stun::add_xor_address(m, attr::xor_peer_address, vd_net::SocketAddress{peer.ip(), 0});
    vd_stun::add_attribute(m, attr::username, "alice");
    vd_stun::add_attribute(m, attr::realm, "vorn.test");
    vd_stun::add_attribute(m, attr::nonce, "0123456789abcdef0123456789abcdef");
    vd_stun::add_message_integrity(m, &key);
    return m;
}

void StunEncodeWithIntegrity(benchmark::State& state) {
    for (auto _ : state) benchmark::DoNotOptimize(permission_request());
}
BENCHMARK(StunEncodeWithIntegrity);

void StunDecodeAndCheck(benchmark::State& state) {
    auto m = permission_request();
    for (auto _ : state) {
        auto d = vd_stun::decode(m);
        benchmark::DoNotOptimize(vd_stun::verify_integrity(*d, key));
    }
}
BENCHMARK(StunDecodeAndCheck);

// A client with one bound channel to `peer`, answered by a stand-in relay.
client::TurnClient bound_client() {
    client::TurnClient c{server, "alice", "s3cret", t0};
    auto answer = [&](const std::vector<std::uint8_t>& req, vd_stun::Class cls, auto add, const vd_stun::Key* k) {
        auto r = *vd_stun::decode(req);
        auto m = vd_stun::start_message(vd_stun::message_type(r.method, cls), r.transaction_id);
        add(m);
        vd_stun::add_message_integrity(m, k);
        c.handle_input(m, t0);
    };
    auto first = *c.poll_transmit();
    answer(first, vd_stun::Class::Error, [](auto& m) {
        const std::uint8_t e[] = {0, 0, 4, 1};
        vd_stun::add_attribute(m, attr::error_code, e);
        vd_stun::add_attribute(m, attr::realm, "vorn.test");
        vd_stun::add_attribute(m, attr::nonce, "n");
    }, nullptr);
    auto second = *c.poll_transmit();
    answer(second, vd_stun::Class::Success, [](auto& m) {
        vd_stun::add_xor_address(m, attr::xor_relayed_address, *vd_net::SocketAddress::parse("192.0.2.10:50000"));
    }, &key);
    const std::uint8_t x = 0;
    c.send_to(peer, {&x, 1}, t0);
    while (auto d = c.poll_transmit()) {
        auto r = *vd_stun::decode(*d);
        if (r.cls == vd_stun::Class::Request) answer(*d, vd_stun::Class::Success, [](auto&) {}, &key);
    }
    return c;
}

void ChannelDataWrap(benchmark::State& state) {
    auto c = bound_client();
    std::vector<std::uint8_t> payload(static_cast<std::size_t>(state.range(0)), 0x5A);
    for (auto _ : state) {
        c.send_to(peer, payload, t0);
        benchmark::DoNotOptimize(c.poll_transmit());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * state.range(0));
}
BENCHMARK(ChannelDataWrap)->Arg(1200);

void ChannelDataUnwrap(benchmark::State& state) {
    auto c = bound_client();
    std::vector<std::uint8_t> datagram(4 + static_cast<std::size_t>(state.range(0)), 0x5A);
    datagram[0] = 0x40;
    datagram[1] = 0x00;
    datagram[2] = static_cast<std::uint8_t>(state.range(0) >> 8);
    datagram[3] = static_cast<std::uint8_t>(state.range(0));
    for (auto _ : state) benchmark::DoNotOptimize(c.handle_input(datagram, t0));
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * state.range(0));
}
BENCHMARK(ChannelDataUnwrap)->Arg(1200);

void DataIndicationUnwrap(benchmark::State& state) {
    auto c = bound_client();
    std::vector<std::uint8_t> payload(static_cast<std::size_t>(state.range(0)), 0x5A);
    auto m = vd_stun::start_message(vd_stun::message_type(vd_stun::method::data, vd_stun::Class::Indication),
                                 vd_stun::random_transaction_id());
    vd_stun::add_xor_address(m, attr::xor_peer_address, peer);
    vd_stun::add_attribute(m, attr::data, payload);
    vd_stun::add_message_integrity(m, nullptr);
    for (auto _ : state) benchmark::DoNotOptimize(c.handle_input(m, t0));
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * state.range(0));
}
BENCHMARK(DataIndicationUnwrap)->Arg(1200);

}  // namespace
