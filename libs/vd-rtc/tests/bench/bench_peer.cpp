// In-process costs of the peer: a data-channel message stream from the host
// and the cost of each datagram in handle_input, on a fake clock with the
// test host on the other side (both run on the benchmark's thread; only the
// peer's calls are timed for the per-datagram figures).

#include "../session_config.hpp"
#include "../test_host.hpp"
#include "vd_rtc/peer.hpp"

#include <benchmark/benchmark.h>

namespace vd_rtc::testing {
namespace {

using Clock = std::chrono::steady_clock;

vd_base::Instant fresh_start() {
    static int sessions = 0;
    return vd_base::Instant{} + std::chrono::hours{1000} * ++sessions;
}

struct Connected {
    vd_base::Instant start = fresh_start();
    TestHost host{{}, start};
    Peer peer{*Peer::create(session_config(), start)};
    Link link{peer, host, start};
    ChannelId id = 0;
    std::string answer;

    Connected() {
        (void)peer.add_local_candidate(Candidate::host(*vd_net::SocketAddress::parse("127.0.0.1:50000")));
        answer = *peer.accept(*Peer::read_offer(host.offer()));
        host.take_answer(answer);
        link.run_until([&] { return link.has<vd_rtc::Connected>() && host.sctp_up(); });
        host.open_channel(1, "files");
        link.run_until([&] { return link.has<ChannelOpen>(); });
        id = link.take<ChannelOpen>().at(0).id;
        link.events.clear();
    }
};

// Host to us: messages of the given size, the peer's handle_input timed per datagram.
void BM_ReceiveFromHost(benchmark::State& state) {
    Connected c;
    const std::size_t size = static_cast<std::size_t>(state.range(0));
    std::vector<std::uint8_t> message(size, 0x42);
    std::uint64_t datagrams = 0;
    std::uint64_t bytes = 0;
    Clock::duration in_peer{};
    for (auto _ : state) {
        // A batch the size of the 1 MiB limit, then until it has all arrived.
        std::size_t batch = std::max<std::size_t>(1, (1u << 20) / size);
        for (std::size_t i = 0; i < batch; ++i) c.host.send(c.id, 53, message);
        std::size_t received = 0;
        while (received < batch) {
            while (auto t = c.host.poll_transmit()) {
                Datagram d{Protocol::Udp, t->source, t->destination, t->contents};
                std::vector<Transmit> replies;
                auto t0 = Clock::now();
                (void)c.peer.handle_input(c.link.now, d);
                while (true) {
                    auto out = c.peer.poll_output();
                    if (auto* tx = std::get_if<Transmit>(&*out)) {
                        replies.push_back(std::move(*tx));
                    } else if (auto* e = std::get_if<Event>(&*out)) {
                        if (std::holds_alternative<ChannelData>(*e)) ++received;
                    } else {
                        break;
                    }
                }
                in_peer += Clock::now() - t0;
                for (const auto& reply : replies) c.host.handle(c.link.now, reply);
                ++datagrams;
                bytes += t->contents.size();
            }
            c.link.now += std::chrono::milliseconds{1};
            (void)c.peer.handle_timeout(c.link.now);
            c.host.timeout(c.link.now);
        }
        state.SetBytesProcessed(state.bytes_processed() + static_cast<std::int64_t>(batch * size));
        state.SetItemsProcessed(state.items_processed() + static_cast<std::int64_t>(batch));
    }
    state.counters["ns_per_datagram_in_peer"] =
        static_cast<double>(std::chrono::duration_cast<std::chrono::nanoseconds>(in_peer).count()) /
        static_cast<double>(std::max<std::uint64_t>(datagrams, 1));
    state.counters["datagram_bytes"] = static_cast<double>(bytes) / static_cast<double>(std::max<std::uint64_t>(datagrams, 1));
}
BENCHMARK(BM_ReceiveFromHost)->Arg(1024)->Arg(65536)->Unit(benchmark::kMillisecond);

// Us to the host: peer.write of messages of the given size, as far as the limit lets them.
void BM_WriteToHost(benchmark::State& state) {
    Connected c;
    const std::size_t size = static_cast<std::size_t>(state.range(0));
    std::vector<std::uint8_t> message(size, 0x24);
    for (auto _ : state) {
        std::size_t batch = std::max<std::size_t>(1, (1u << 20) / size);
        c.host.received.clear();
        std::size_t written = 0;
        while (c.host.received.size() < batch) {
            while (written < batch && c.peer.write(c.id, true, message) == WriteResult::Written) ++written;
            c.link.step();
        }
        state.SetBytesProcessed(state.bytes_processed() + static_cast<std::int64_t>(batch * size));
        state.SetItemsProcessed(state.items_processed() + static_cast<std::int64_t>(batch));
    }
}
BENCHMARK(BM_WriteToHost)->Arg(1024)->Arg(65536)->Unit(benchmark::kMillisecond);

// One ICE connectivity check from the host: integrity checked, answered.
void BM_HandleInputStunCheck(benchmark::State& state) {
    Connected c;
    auto answer = *read_offer(c.answer);
    auto request = vd_stun::start_message(vd_stun::message_type(vd_stun::method::binding, vd_stun::Class::Request),
                                       vd_stun::random_transaction_id());
    vd_stun::add_attribute(request, vd_stun::attr::username, *answer.media[0].ice_ufrag + ":hostufrag");
    vd_stun::add_u32(request, vd_stun::attr::priority, candidate_priority(CandidateKind::PeerReflexive));
    vd_stun::add_u64(request, vd_stun::attr::ice_controlling, 1);
    vd_stun::add_attribute(request, vd_stun::attr::use_candidate, std::span<const std::uint8_t>{});
    vd_stun::add_message_integrity(request, vd_stun::short_term_key(*answer.media[0].ice_pwd));
    vd_stun::add_fingerprint(request);
    Datagram d{Protocol::Udp, *vd_net::SocketAddress::parse("127.0.0.1:40000"), *vd_net::SocketAddress::parse("127.0.0.1:50000"), request};
    std::size_t responses = 0;
    for (auto _ : state) {
        (void)c.peer.handle_input(c.link.now, d);
        while (true) {
            auto out = c.peer.poll_output();
            if (std::holds_alternative<Deadline>(*out)) break;
            responses += std::holds_alternative<Transmit>(*out);
        }
    }
    if (responses < static_cast<std::size_t>(state.iterations())) state.SkipWithError("checks were not answered");
}
BENCHMARK(BM_HandleInputStunCheck);

// A datagram that is not ours to take (RTP from an address ICE does not know): the cheapest path.
void BM_HandleInputDropped(benchmark::State& state) {
    Connected c;
    std::vector<std::uint8_t> rtp(1200, 0);
    rtp[0] = 0x80;
    Datagram d{Protocol::Udp, *vd_net::SocketAddress::parse("127.0.0.1:40999"), *vd_net::SocketAddress::parse("127.0.0.1:50000"), rtp};
    for (auto _ : state) {
        (void)c.peer.handle_input(c.link.now, d);
        benchmark::DoNotOptimize(c.peer.poll_output());
    }
}
BENCHMARK(BM_HandleInputDropped);

}  // namespace
}  // namespace vd_rtc::testing
