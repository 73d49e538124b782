// WebSocket frame throughput, and one signalling message out and back
// through a loopback echo peer, received with try_recv.

#include "../tests/ws_peers.hpp"

#include "vd_signal/connection.hpp"
#include "vd_signal/ws/frame.hpp"

#include <benchmark/benchmark.h>

using namespace std::chrono_literals;

namespace {

void BM_EncodeMaskedFrame(benchmark::State& state) {
    std::string payload(static_cast<std::size_t>(state.range(0)), 'x');
    std::vector<std::byte> out;
    // 14 is the largest header of a masked frame: 2 fixed bytes, 8 of extended length and 4 of
    // mask key. With clear() keeping the capacity, the timed loop need not allocate for the
    // output.
    out.reserve(payload.size() + 14);
    vd_signal::ws::MaskKey key{1, 2, 3, 4};
    for (auto _ : state) {
        out.clear();
        vd_signal::ws::encode_frame(out, vd_signal::ws::Opcode::Text, true, vd_net::as_bytes(payload), key);
        benchmark::DoNotOptimize(out.data());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * state.range(0));
}
// The sizes cover the three length encodings: 64 fits the 7-bit field, 1024 takes 16 bits, and
// 65536 is one past the 16-bit maximum, so it takes 64 bits, as does 1 MiB.
BENCHMARK(BM_EncodeMaskedFrame)->Arg(64)->Arg(1024)->Arg(64 * 1024)->Arg(1024 * 1024);

void BM_ReadTextMessage(benchmark::State& state) {
    std::string payload(static_cast<std::size_t>(state.range(0)), 'x');
    auto frame = vd_signal::test::server_frame(0x81, payload);
    // One reader serves all iterations, so each next() has to use up the frame just fed or input
    // would pile up.
    vd_signal::ws::Reader reader;
    for (auto _ : state) {
        reader.feed(vd_net::as_bytes(frame));
        auto m = reader.next();
        benchmark::DoNotOptimize(m);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * state.range(0));
}
BENCHMARK(BM_ReadTextMessage)->Arg(64)->Arg(1024)->Arg(64 * 1024)->Arg(1024 * 1024);

void BM_TryRecvRoundTrip(benchmark::State& state) {
    vd_signal::test::RawPeer echo{[](vd_net::TcpStream& s) {
        s.set_nodelay(true);
        vd_signal::test::accept_upgrade(s, vd_signal::test::read_head(s));
        s.set_read_timeout(std::nullopt);
        for (;;) {
            auto f = vd_signal::test::read_client_frame(s);
            // The string holds the first header byte, then the payload. 0x81 is a final text
            // frame; a Close (0x88) ends the echo.
            if (f.empty() || f[0] != '\x81') break;
            if (!s.write_all(vd_net::as_bytes(vd_signal::test::server_frame(0x81, std::string_view{f}.substr(1))))) break;
        }
    }};
    // Declared after the peer, so destroyed before it: the early returns also drop the connection
    // first.
    auto c = vd_signal::connect(echo.address().to_string(), "", 2s);
    if (!c) {
        state.SkipWithError(c.error().display().c_str());
        return;
    }
    c->peer_addr();
    vd_signal::SignalMessage m{vd_signal::SignalMessage::Ice{"candidate:1 1 udp 2130706431 192.0.2.7 50000 typ host", "0", 0}};
    for (auto _ : state) {
        if (!c->send(m)) {
            state.SkipWithError("send failed");
            break;
        }
        // try_recv never waits, so this spins until the echo is whole; an empty optional means try
        // again.
        for (;;) {
            auto r = c->try_recv();
            if (!r) {
                state.SkipWithError(r.error().display().c_str());
                return;
            }
            if (*r) break;
        }
    }
    c->close();
}
BENCHMARK(BM_TryRecvRoundTrip)->UseRealTime();

}  // namespace
