// Costs of the video receive path on one core: SRTP unprotect, RTP parse,
// reorder and depacketize, per 1200-byte packet and per 1080p access unit, and
// the time from a picture's last packet to its access unit.
#include "vd_rtc/media/video_receiver.hpp"

#include "packetizer.hpp"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <optional>

using namespace vd_rtc::media;

namespace {

using h264_sender::Buffer;

// A 1080p-sized access unit: `slices` slices of `size` bytes in all, bytes that never form a start code.
Buffer access_unit(int index, std::size_t size, int slices = 4) {
    Buffer au;
    for (int s = 0; s < slices; ++s) {
        // These six bytes come on top of `size`, once per slice.
        au.insert(au.end(), {0, 0, 0, 1, static_cast<std::uint8_t>(index == 0 ? 0x65 : 0x41),
                             static_cast<std::uint8_t>(s == 0 ? 0x88 : 0x22)});
        // The remainder plus one lies between 1 and 251, so no zero byte occurs. The division
        // drops any rest: 48000 in four slices is 12000 each, but 10 would give 2 each, 8 in all.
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

// Fixed bytes, so that sender and receiver, each calling this with the same profile, end up with
// the same material.
Buffer keys(SrtpProfile profile) {
    Buffer m(SrtpSession::keying_material_size(profile));
    for (std::size_t i = 0; i < m.size(); ++i) m[i] = static_cast<std::uint8_t>(i * 31 + 7);
    return m;
}

// The two vectors run in parallel: entry i of one describes entry i of the other.
struct Wire {
    std::vector<Buffer> packets;
    std::vector<bool> last_of_picture;
};

// `count` packets of 1200 bytes on the wire (1184 before SRTP's tag): pictures of 40 packets
// (a 1080p picture at about 12 Mbit/s and 30 fps is near 48 KB); protected unless `profile`
// is empty.
Wire stream(std::optional<SrtpProfile> profile, std::size_t count) {
    std::optional<SrtpSession> sender;
    // The sender takes the Server role and the receivers below the Client role; with equal roles
    // the keys for the two directions would not match up.
    if (profile) sender = *SrtpSession::create(*profile, DtlsRole::Server, keys(*profile));
    h264_sender::Sender rtp;
    Wire out;
    // Payload room after the 12-byte RTP header. 1172 + 12 is 1184, and GCM's 16-byte tag makes
    // 1200; the 10-byte tag of the SHA-1 profile gives 1194.
    constexpr std::size_t kMtu = 1184 - 12;
    // A picture is one slice of 40 * 1170 - 1 = 46799 bytes plus two leading bytes. Without the
    // NAL header byte 46800 are left, which fill exactly 40 packets.
    for (int picture = 0; out.packets.size() < count; ++picture) {
        // FU-A carries all but the NAL header byte, kMtu - 2 bytes a packet.
        for (auto& p : rtp.packetize(access_unit(picture, 40 * (kMtu - 2) - 1, 1), kMtu)) {
            out.last_of_picture.push_back(read_rtp(p)->marker);
            out.packets.push_back(sender ? *sender->protect_rtp(p) : p);
        }
    }
    // Whole pictures are appended, so the total can overshoot; both vectors are cut alike to stay
    // in step. 20000 is 500 full pictures and loses nothing.
    out.packets.resize(count);
    out.last_of_picture.resize(count);
    return out;
}

std::vector<Buffer> protected_stream(SrtpProfile profile, std::size_t count) { return stream(profile, count).packets; }

void receive_path(benchmark::State& state, std::optional<SrtpProfile> profile) {
    const auto packets = stream(profile, 20000).packets;
    std::size_t bytes = 0, frames = 0;
    // One turn counts as 20000 iterations, so the reported time is per packet.
    while (state.KeepRunningBatch(static_cast<benchmark::IterationCount>(packets.size()))) {
        state.PauseTiming();
        vd_base::Instant now{};
        // A new receiver for each turn, since the same packets come again and SRTP's replay check
        // would refuse them in a used session. Building it stays outside the timing.
        VideoReceiver receiver(config(), now);
        if (profile) receiver.start_srtp(*SrtpSession::create(*profile, DtlsRole::Client, keys(*profile)));
        state.ResumeTiming();
        for (const auto& p : packets) {
            if (profile)
                receiver.handle_datagram(now, p);
            else
                receiver.handle_rtp(now, p);
            while (auto out = receiver.poll_output())
                if (auto* f = std::get_if<MediaData>(&*out)) {
                    ++frames;
                    benchmark::DoNotOptimize(f->access_unit.data());
                }
            // Wire sizes, header and SRTP tag included, so the rate is not that of the video
            // alone.
            bytes += p.size();
        }
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(bytes));
    state.counters["Gbit/s"] = benchmark::Counter(static_cast<double>(bytes) * 8 / 1e9, benchmark::Counter::kIsRate);
    state.counters["frames"] = static_cast<double>(frames);
}

void BM_ReceivePathGcm(benchmark::State& state) { receive_path(state, SrtpProfile::AeadAes128Gcm); }
void BM_ReceivePathCmSha1(benchmark::State& state) { receive_path(state, SrtpProfile::Aes128CmSha1_80); }
// The baseline: what the two above cost beyond this is SRTP and the datagram entry point.
void BM_ReceivePathPlainRtp(benchmark::State& state) { receive_path(state, std::nullopt); }

void srtp_unprotect(benchmark::State& state, SrtpProfile profile) {
    const auto packets = protected_stream(profile, 20000);
    while (state.KeepRunningBatch(static_cast<benchmark::IterationCount>(packets.size()))) {
        state.PauseTiming();
        // Fresh for each turn, because a session that has seen these packets would reject them as
        // replays and the benchmark would time the refusal.
        auto session = *SrtpSession::create(profile, DtlsRole::Client, keys(profile));
        state.ResumeTiming();
        for (const auto& p : packets) benchmark::DoNotOptimize(session.unprotect_rtp(p));
    }
    // Iterations already count packets here, thanks to the batch.
    state.SetItemsProcessed(state.iterations());
}

void BM_SrtpUnprotectGcm(benchmark::State& state) { srtp_unprotect(state, SrtpProfile::AeadAes128Gcm); }
void BM_SrtpUnprotectCmSha1(benchmark::State& state) { srtp_unprotect(state, SrtpProfile::Aes128CmSha1_80); }

// Reorder buffer and depacketizer alone: the parsed RTP of one 1080p picture of `range(0)`
// bytes, renumbered for each round.
void BM_ReassembleAccessUnit(benchmark::State& state) {
    const auto size = static_cast<std::size_t>(state.range(0));
    h264_sender::Sender sender;
    auto packets = sender.packetize(access_unit(1, size), 1200);
    std::vector<RtpPacket> parsed;
    for (const auto& p : packets) parsed.push_back(*read_rtp(p));
    vd_base::Instant now{};
    ReorderBuffer buffer;
    // Runs on across rounds so that each picture follows the last without a gap; starting over
    // would present old numbers to the buffer. At 64 bits it does not wrap as the 16-bit field on
    // the wire does.
    std::int64_t sequence = 0;
    std::uint32_t timestamp = 0;
    for (auto _ : state) {
        for (const auto& p : parsed) buffer.insert(now, sequence++, timestamp, p.marker, p.payload);
        // A new timestamp makes the next round's packets a new picture instead of more of this
        // one.
        timestamp += 3000;
        auto frame = buffer.pop_frame(now);
        if (!frame) state.SkipWithError("no frame");
        benchmark::DoNotOptimize(frame);
    }
    // An iteration is a picture here, so it is multiplied up to packets.
    state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(parsed.size()));
    state.counters["packets/AU"] = static_cast<double>(parsed.size());
}

// From the last packet of a picture to its access unit handed out: median and 99th percentile.
void BM_LastPacketToAccessUnit(benchmark::State& state) {
    const auto wire = stream(SrtpProfile::AeadAes128Gcm, 40 * 400);
    const auto& packets = wire.packets;
    std::vector<double> samples;
    for (auto _ : state) {
        vd_base::Instant now{};
        VideoReceiver receiver(config(), now);
        receiver.start_srtp(*SrtpSession::create(SrtpProfile::AeadAes128Gcm, DtlsRole::Client, keys(SrtpProfile::AeadAes128Gcm)));
        for (std::size_t i = 0; i < packets.size(); ++i) {
            const bool last = wire.last_of_picture[i];
            // The span covers one datagram and one poll. Every packet is timed, but only a
            // picture's last one is kept as a sample.
            const auto t0 = std::chrono::steady_clock::now();
            receiver.handle_datagram(now, packets[i]);
            auto out = receiver.poll_output();
            const auto t1 = std::chrono::steady_clock::now();
            if (last) {
                // The access unit has to be the first output after the last packet; if something
                // else came first, the sample would not measure what it claims.
                if (!out || !std::holds_alternative<MediaData>(*out)) state.SkipWithError("no frame on the last packet");
                samples.push_back(std::chrono::duration<double, std::micro>(t1 - t0).count());
            }
            // Further outputs are emptied outside the timed span, so they cannot turn up in the
            // next packet's poll.
            while (receiver.poll_output()) {
            }
        }
    }
    std::sort(samples.begin(), samples.end());
    // Three iterations of 400 pictures give 1200 samples, so the median is entry 600 and the 99th
    // percentile entry 1188 of the sorted list.
    state.counters["median_us"] = samples[samples.size() / 2];
    state.counters["p99_us"] = samples[samples.size() * 99 / 100];
}

}  // namespace

BENCHMARK(BM_ReceivePathGcm)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ReceivePathCmSha1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ReceivePathPlainRtp)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SrtpUnprotectGcm);
BENCHMARK(BM_SrtpUnprotectCmSha1);
BENCHMARK(BM_ReassembleAccessUnit)->Arg(48'000)->Arg(250'000)->Unit(benchmark::kMicrosecond);
// The fixed count keeps the number of samples the same from run to run.
BENCHMARK(BM_LastPacketToAccessUnit)->Iterations(3)->Unit(benchmark::kMillisecond);
