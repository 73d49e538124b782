// Costs of the video receive path on one core: SRTP unprotect, RTP parse,
// reorder and depacketize, per 1200-byte packet and per 1080p access unit, and
// the time from a picture's last packet to its access unit.
#include "vd_rtc/media/video_receiver.hpp"

#include "packetizer.hpp"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>

using namespace vd_rtc::media;

namespace {

using h264_sender::Buffer;

// A 1080p-sized access unit: `slices` slices of `size` bytes in all, bytes that never form a start code.
Buffer access_unit(int index, std::size_t size, int slices = 4) {
    Buffer au;
    for (int s = 0; s < slices; ++s) {
        au.insert(au.end(), {0, 0, 0, 1, static_cast<std::uint8_t>(index == 0 ? 0x65 : 0x41),
                             static_cast<std::uint8_t>(s == 0 ? 0x88 : 0x22)});
        for (std::size_t i = 0; i < size / slices; ++i) au.push_back(static_cast<std::uint8_t>((i * 13 + s) % 251 + 1));
    }
    return au;
}

VideoReceiverConfig config() {
    VideoReceiverConfig c;
    c.local_ssrc = 1;
    c.cname = "bench";
    c.streams.push_back(VideoStreamConfig{"0", {102}, {{103, 102}}, {}, {}});
    return c;
}

Buffer keys(SrtpProfile profile) {
    Buffer m(SrtpSession::keying_material_size(profile));
    for (std::size_t i = 0; i < m.size(); ++i) m[i] = static_cast<std::uint8_t>(i * 31 + 7);
    return m;
}

// `count` protected packets of 1200 bytes: pictures of 40 packets (a 1080p picture at about
// 12 Mbit/s and 30 fps is near 48 KB).
std::vector<Buffer> protected_stream(SrtpProfile profile, std::size_t count) {
    auto sender = *SrtpSession::create(profile, DtlsRole::Server, keys(profile));
    h264_sender::Sender rtp;
    std::vector<Buffer> out;
    for (int picture = 0; out.size() < count; ++picture)
        for (auto& p : rtp.packetize(access_unit(picture, 40 * 1198, 1), 1200)) out.push_back(*sender.protect_rtp(p));
    out.resize(count);
    return out;
}

void receive_path(benchmark::State& state, SrtpProfile profile) {
    const auto packets = protected_stream(profile, 20000);
    std::size_t bytes = 0, frames = 0;
    while (state.KeepRunningBatch(static_cast<benchmark::IterationCount>(packets.size()))) {
        state.PauseTiming();
        vd_base::Instant now{};
        VideoReceiver receiver(config(), now);
        receiver.start_srtp(*SrtpSession::create(profile, DtlsRole::Client, keys(profile)));
        state.ResumeTiming();
        for (const auto& p : packets) {
            receiver.handle_datagram(now, p);
            while (auto out = receiver.poll_output())
                if (auto* f = std::get_if<MediaData>(&*out)) {
                    ++frames;
                    benchmark::DoNotOptimize(f->access_unit.data());
                }
            bytes += p.size();
        }
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(bytes));
    state.counters["Gbit/s"] = benchmark::Counter(static_cast<double>(bytes) * 8 / 1e9, benchmark::Counter::kIsRate);
    state.counters["frames"] = static_cast<double>(frames);
}

void BM_ReceivePathGcm(benchmark::State& state) { receive_path(state, SrtpProfile::AeadAes128Gcm); }
void BM_ReceivePathCmSha1(benchmark::State& state) { receive_path(state, SrtpProfile::Aes128CmSha1_80); }

void srtp_unprotect(benchmark::State& state, SrtpProfile profile) {
    const auto packets = protected_stream(profile, 20000);
    while (state.KeepRunningBatch(static_cast<benchmark::IterationCount>(packets.size()))) {
        state.PauseTiming();
        auto session = *SrtpSession::create(profile, DtlsRole::Client, keys(profile));
        state.ResumeTiming();
        for (const auto& p : packets) benchmark::DoNotOptimize(session.unprotect_rtp(p));
    }
    state.SetItemsProcessed(state.iterations());
}

void BM_SrtpUnprotectGcm(benchmark::State& state) { srtp_unprotect(state, SrtpProfile::AeadAes128Gcm); }
void BM_SrtpUnprotectCmSha1(benchmark::State& state) { srtp_unprotect(state, SrtpProfile::Aes128CmSha1_80); }

// Reorder buffer and depacketizer alone: plain RTP of one 1080p picture of `range(0)` bytes.
void BM_ReassembleAccessUnit(benchmark::State& state) {
    const auto size = static_cast<std::size_t>(state.range(0));
    h264_sender::Sender sender;
    vd_base::Instant now{};
    ReorderBuffer buffer;
    SequenceUnwrapper unwrap;
    std::size_t packets = 0;
    for (auto _ : state) {
        for (const auto& bytes : sender.packetize(access_unit(1, size), 1200)) {
            state.PauseTiming();
            state.ResumeTiming();
            auto p = read_rtp(bytes);
            buffer.insert(now, unwrap.unwrap(p->sequence), p->timestamp, p->marker, p->payload);
            ++packets;
        }
        auto frame = buffer.pop_frame(now);
        if (!frame) state.SkipWithError("no frame");
        benchmark::DoNotOptimize(frame);
    }
    state.counters["packets/AU"] = static_cast<double>(packets) / static_cast<double>(state.iterations());
    state.counters["ns/packet"] = benchmark::Counter(static_cast<double>(packets), benchmark::Counter::kIsRate |
                                                                                    benchmark::Counter::kInvert);
    state.counters["ns/packet"] = state.counters["ns/packet"] * 1e9;
}

// From the last packet of a picture to its access unit handed out: median and 99th percentile.
void BM_LastPacketToAccessUnit(benchmark::State& state) {
    const auto packets = protected_stream(SrtpProfile::AeadAes128Gcm, 40 * 400);
    std::vector<double> samples;
    for (auto _ : state) {
        vd_base::Instant now{};
        VideoReceiver receiver(config(), now);
        receiver.start_srtp(*SrtpSession::create(SrtpProfile::AeadAes128Gcm, DtlsRole::Client, keys(SrtpProfile::AeadAes128Gcm)));
        for (std::size_t i = 0; i < packets.size(); ++i) {
            const bool last = i % 40 == 39;
            const auto t0 = std::chrono::steady_clock::now();
            receiver.handle_datagram(now, packets[i]);
            auto out = receiver.poll_output();
            const auto t1 = std::chrono::steady_clock::now();
            if (last) {
                if (!out || !std::holds_alternative<MediaData>(*out)) state.SkipWithError("no frame on the last packet");
                samples.push_back(std::chrono::duration<double, std::micro>(t1 - t0).count());
            }
            while (receiver.poll_output()) {
            }
        }
    }
    std::sort(samples.begin(), samples.end());
    state.counters["median_us"] = samples[samples.size() / 2];
    state.counters["p99_us"] = samples[samples.size() * 99 / 100];
}

}  // namespace

BENCHMARK(BM_ReceivePathGcm)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ReceivePathCmSha1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SrtpUnprotectGcm);
BENCHMARK(BM_SrtpUnprotectCmSha1);
BENCHMARK(BM_ReassembleAccessUnit)->Arg(48'000)->Arg(250'000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_LastPacketToAccessUnit)->Iterations(3)->Unit(benchmark::kMillisecond);
