// Sniffing every text of a cloud connection and reading and writing the
// session descriptions are on the signalling path; the allocations counter
// shows that a text without the broker marker allocates nothing.

#include "vd_proto/cloud.hpp"
#include "vd_proto/signal.hpp"

#include <benchmark/benchmark.h>
#include <vd_testsupport/counting_new.hpp>

#include <atomic>
#include <cstdlib>
#include <new>

namespace {

using vd_testsupport::allocations;

// A browser-like offer of about 4 KB: one video section with its codecs and a
// dozen candidates.
std::string offer_sdp() {
    // The text is put together in order: session lines and the head of the video section, the
    // codecs, the data channel section, then the candidates. Its content is fixed, so every
    // benchmark works on the same bytes.
    std::string sdp =
        "v=0\r\no=- 4611731400430051336 2 IN IP4 127.0.0.1\r\ns=-\r\nt=0 0\r\na=group:BUNDLE 0 1\r\n"
        "a=extmap-allow-mixed\r\na=msid-semantic: WMS\r\n"
        "m=video 9 UDP/TLS/RTP/SAVPF 96 97 102 103 104 105 106 107 108 109 127 125\r\nc=IN IP4 0.0.0.0\r\n"
        "a=rtcp:9 IN IP4 0.0.0.0\r\na=ice-ufrag:Jf3k\r\na=ice-pwd:q0b8BvSSF1wXyTzqL1RnO4nc\r\n"
        "a=ice-options:trickle\r\na=fingerprint:sha-256 "
        "7B:8B:F0:65:5F:78:E2:51:3B:AC:6F:F3:3F:46:1B:35:DC:B8:5F:64:1A:24:C2:43:F0:A1:58:D0:A1:2C:19:08\r\n"
        "a=setup:actpass\r\na=mid:0\r\na=sendonly\r\na=rtcp-mux\r\na=rtcp-rsize\r\n";
    // Each of these payload types gets its map, five feedback lines and its format, then a
    // retransmission entry under the next number: 96 is followed by 97 with apt=96.
    for (int pt : {96, 102, 104, 106, 108, 127}) {
        sdp += "a=rtpmap:" + std::to_string(pt) + " H264/90000\r\n";
        sdp += "a=rtcp-fb:" + std::to_string(pt) + " goog-remb\r\na=rtcp-fb:" + std::to_string(pt) +
               " transport-cc\r\na=rtcp-fb:" + std::to_string(pt) + " ccm fir\r\na=rtcp-fb:" + std::to_string(pt) +
               " nack\r\na=rtcp-fb:" + std::to_string(pt) + " nack pli\r\n";
        sdp += "a=fmtp:" + std::to_string(pt) +
               " level-asymmetry-allowed=1;packetization-mode=1;profile-level-id=42e01f\r\n";
        sdp += "a=rtpmap:" + std::to_string(pt + 1) + " rtx/90000\r\na=fmtp:" + std::to_string(pt + 1) +
               " apt=" + std::to_string(pt) + "\r\n";
    }
    sdp += "m=application 9 UDP/DTLS/SCTP webrtc-datachannel\r\nc=IN IP4 0.0.0.0\r\na=mid:1\r\n"
           "a=sctp-port:5000\r\na=max-message-size:262144\r\n";
    // The size is checked before each line is added, so the text can pass 3900 by at most one
    // candidate. Index i keeps the lines distinct: the first has 1000, address ending 10 and port
    // 50000.
    for (int i = 0; i < 12 && sdp.size() < 3900; ++i) {
        sdp += "a=candidate:" + std::to_string(1000 + i) + " 1 udp 2122260223 192.168.1." + std::to_string(10 + i) +
               " " + std::to_string(50000 + i) + " typ host generation 0 network-id 1\r\n";
    }
    return sdp;
}

const std::string& offer_text() {
    // Built once, on the first call, and shared by the benchmarks after that; the reference stays
    // valid until the process ends.
    static const std::string text = vd_proto::signal::SignalMessage{vd_proto::signal::SignalMessage::Offer{offer_sdp()}}.to_json();
    return text;
}

void BM_SniffWithoutMarker(benchmark::State& state) {
    const std::string& text = offer_text();
    // The counter is read after offer_text() has returned, so building the text is not charged to
    // the sniffing.
    std::size_t before = allocations.load();
    for (auto _ : state) {
        auto m = vd_proto::cloud::BrokerMessage::sniff(text);
        benchmark::DoNotOptimize(m);
    }
    state.counters["allocs/op"] =
        benchmark::Counter(static_cast<double>(allocations.load() - before), benchmark::Counter::kAvgIterations);
    state.counters["bytes"] = static_cast<double>(text.size());
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_SniffWithoutMarker);

void BM_SniffAuth(benchmark::State& state) {
    // The first literal ends with the quote that opens the signature, and the last one closes it.
    // The signature itself is 86 letters and two equals signs, 88 characters in all.
    const std::string text = R"({"type":"cloud.auth","sig":")" + std::string(86, 'A') + "==\"}";
    for (auto _ : state) {
        auto m = vd_proto::cloud::BrokerMessage::sniff(text);
        // Without this the compiler could drop the result, and with it the work being measured.
        benchmark::DoNotOptimize(m);
    }
}
BENCHMARK(BM_SniffAuth);

void BM_OfferFromJson(benchmark::State& state) {
    const std::string& text = offer_text();
    for (auto _ : state) {
        auto m = vd_proto::signal::SignalMessage::from_json(text);
        benchmark::DoNotOptimize(m);
    }
    state.counters["bytes"] = static_cast<double>(text.size());
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_OfferFromJson);

void BM_OfferToJson(benchmark::State& state) {
    // The message is built outside the loop, so only the writing is timed.
    vd_proto::signal::SignalMessage offer{vd_proto::signal::SignalMessage::Offer{offer_sdp()}};
    for (auto _ : state) {
        auto text = offer.to_json();
        benchmark::DoNotOptimize(text);
    }
    // offer_text() is the same offer written by the same to_json, so its size is the number of
    // bytes each iteration produces.
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * offer_text().size()));
}
BENCHMARK(BM_OfferToJson);

void BM_IceFromJson(benchmark::State& state) {
    // A single short candidate message, as a small counterpart to the long offer read above.
    const std::string text =
        R"({"type":"ice","candidate":"candidate:1 1 udp 2122260223 192.168.1.2 54321 typ host generation 0","sdpMid":"0","sdpMLineIndex":0})";
    for (auto _ : state) {
        auto m = vd_proto::signal::SignalMessage::from_json(text);
        benchmark::DoNotOptimize(m);
    }
}
BENCHMARK(BM_IceFromJson);

}  // namespace
