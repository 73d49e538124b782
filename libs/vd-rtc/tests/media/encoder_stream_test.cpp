// A real encoder's stream (Debian's ffmpeg with libx264, run by the test)
// carried to the receiver over SRTP through a simulated lossy path: RTP from
// the sender, our SRTCP feedback back to it, and RTX for what we NACK.
#include "vd_rtc/media/video_receiver.hpp"

#include "packetizer.hpp"
#include "vd_testsupport/process.hpp"
#include "vd_testsupport/temp_dir.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <numeric>
#include <thread>

using namespace vd_rtc::media;
using namespace std::chrono_literals;
using h264_sender::Buffer;

namespace {

// Access units of `frames` pictures from libx264, one per access unit delimiter; four slices a
// picture so that units hold several NAL units of every size.
std::vector<Buffer> encode(int frames) {
    // The directory must outlive both the encoder run and the read below; the returned units own
    // their bytes, so nothing depends on it afterwards.
    vd_testsupport::TempDir dir("vd-rtc-media");
    const auto file = dir.path() / "stream.h264";
    // `aud=1` puts a delimiter before each picture, which the split below relies on, and
    // `keyint=20` spreads several key pictures over a 60-picture run.
    auto ffmpeg = vd_testsupport::Process::start(
        {"ffmpeg", "-nostdin", "-hide_banner", "-loglevel", "error", "-f", "lavfi", "-i",
         "testsrc2=size=1280x720:rate=30", "-frames:v", std::to_string(frames), "-c:v", "libx264", "-preset",
         "ultrafast", "-tune", "zerolatency", "-x264-params", "aud=1:keyint=20:slices=4", "-f", "h264", file.string()});
    // A hung encoder fails the test after 30 s instead of blocking it; the exit status and its
    // output are checked next.
    const auto deadline = std::chrono::steady_clock::now() + 30s;
    while (ffmpeg.running() && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(10ms);
    EXPECT_EQ(ffmpeg.stop(), 0) << ffmpeg.output();
    std::ifstream in(file, std::ios::binary);
    const Buffer stream{std::istreambuf_iterator<char>(in), {}};

    std::vector<Buffer> units;
    for (auto nal : h264_sender::split_annex_b(stream)) {
        // NAL type 9 is the access unit delimiter and opens a new unit. The `empty()` test covers
        // a stream that begins with something else, where `back()` would have no element.
        if ((nal[0] & 0x1F) == 9 || units.empty()) units.emplace_back();
        // Every NAL unit gets a four-byte start code, whatever length the encoder wrote, because
        // the depacketizer emits four bytes and the tests compare whole units byte for byte.
        units.back().insert(units.back().end(), {0, 0, 0, 1});
        units.back().insert(units.back().end(), nal.begin(), nal.end());
    }
    return units;
}

// Fixed keying material of the length the profile asks for. Both ends call this with the same
// profile and so derive matching keys. Byte 0 is 11, and byte 7 is 270 mod 256 = 14.
Buffer keys(SrtpProfile profile) {
    Buffer m(SrtpSession::keying_material_size(profile));
    for (std::size_t i = 0; i < m.size(); ++i) m[i] = static_cast<std::uint8_t>(i * 37 + 11);
    return m;
}

// What a test varies about the path. Retransmissions and feedback are never dropped, only delayed
// by `one_way`.
struct Options {
    SrtpProfile profile = SrtpProfile::AeadAes128Gcm;
    bool answer_nacks = true;
    // 0 turns loss off. Otherwise the packets whose index leaves remainder 5 are lost, so 11 drops
    // indices 5, 16, 27 and so on, and a value from 1 to 5 would drop nothing.
    int drop_every = 11;  // of first transmissions
    Duration one_way = 10ms;
};

// Both ends of a run: the first two lists are what the receiver put out, the rest is what the
// simulated host dropped or was asked for.
struct Result {
    std::vector<MediaData> frames;
    std::vector<InboundVideoStats> stats;
    std::vector<std::size_t> lossy_units;  // units one of whose packets was dropped
    std::size_t plis_at_sender = 0;
    // Counts requested sequence numbers, not NACK packets, and repeats count again.
    std::size_t nacked_at_sender = 0;
};

// The host's side and the path between, stepped on a fake clock: a picture every 33 ms, each
// way `one_way` late, every `drop_every`-th packet lost, and one packet in 13 a millisecond late.
Result carry(const std::vector<Buffer>& units, const Options& o, bool request_keyframes = false) {
    Result r;
    Instant now{std::chrono::hours(2)};
    VideoReceiverConfig config;
    config.local_ssrc = 0xC0FFEE;
    config.cname = "viewer";
    // Payload types 102 and 103 have to match the defaults of `h264_sender::Sender`, with 103 the
    // retransmission type for 102.
    config.streams.push_back(VideoStreamConfig{"0", {102}, {{103, 102}}, {}, {}});
    VideoReceiver receiver(config, now);
    receiver.start_srtp(*SrtpSession::create(o.profile, DtlsRole::Client, keys(o.profile)));
    // Same keying material but the opposite DTLS role, so that what one session protects the other
    // can unprotect.
    auto host = *SrtpSession::create(o.profile, DtlsRole::Server, keys(o.profile));
    h264_sender::Sender sender;

    // Packets in flight, keyed by arrival time. Entries with equal keys keep their insertion
    // order, so packets sent together arrive in order unless one is given extra delay.
    std::multimap<Instant, Buffer> to_viewer, to_host;
    std::map<std::uint16_t, Buffer> sent;  // plain RTP by sequence number, for retransmission
    std::size_t packet_index = 0, next_unit = 0;
    Instant next_picture = now;

    // Empties the receiver's output queue after each input. Frames and statistics are kept for the
    // test, while RTCP goes onto the return path.
    auto drain_receiver = [&] {
        while (auto out = receiver.poll_output()) {
            if (auto* f = std::get_if<MediaData>(&*out)) {
                // Has to be read before the frame is moved into the result.
                if (request_keyframes && !f->contiguous) {
                    EXPECT_TRUE(receiver.request_keyframe(now, "0"));
                }
                r.frames.push_back(std::move(*f));
            } else if (auto* t = std::get_if<RtcpTransmit>(&*out)) {
                to_host.emplace(now + o.one_way, std::move(t->bytes));
            } else if (auto* s = std::get_if<InboundVideoStats>(&*out)) {
                r.stats.push_back(*s);
            }
        }
    };

    // Each turn jumps the clock to the next event and handles everything due then: a new picture
    // first, then arrivals at the viewer, arrivals at the host, and the receiver's timer.
    while (next_unit < units.size() || !to_viewer.empty() || !to_host.empty()) {
        // `Instant::max()` stands for no more pictures. The loop condition guarantees that at
        // least one of the three sources still supplies a real time.
        Instant at = next_unit < units.size() ? next_picture : Instant::max();
        if (!to_viewer.empty()) at = std::min(at, to_viewer.begin()->first);
        if (!to_host.empty()) at = std::min(at, to_host.begin()->first);
        if (auto d = receiver.next_deadline()) at = std::min(at, *d);
        // A receiver deadline may already lie in the past; the clock must not run backwards for
        // it.
        now = std::max(now, at);

        if (next_unit < units.size() && now >= next_picture) {
            bool lossy = false;
            for (auto& packet : sender.packetize(units[next_unit])) {
                // The sequence number is read while `packet` is intact, since it is moved into
                // `sent` two lines down.
                const auto seq = read_rtp(packet)->sequence;
                auto wire = *host.protect_rtp(packet);
                sent[seq] = std::move(packet);
                const std::size_t i = packet_index++;
                // The packet is already in `sent` at this point, so a dropped one can still be
                // retransmitted when the receiver asks for it.
                if (o.drop_every && i % static_cast<std::size_t>(o.drop_every) == 5) {
                    lossy = true;
                    continue;
                }
                // The extra millisecond causes reordering: packet 13 arrives at +11 ms, behind
                // packet 14 of the same picture at +10 ms.
                to_viewer.emplace(now + o.one_way + (i % 13 == 0 ? 1ms : 0ms), std::move(wire));
            }
            if (lossy) r.lossy_units.push_back(next_unit);
            ++next_unit;
            next_picture += 33ms;
        }
        while (!to_viewer.empty() && to_viewer.begin()->first <= now) {
            receiver.handle_datagram(now, to_viewer.begin()->second);
            to_viewer.erase(to_viewer.begin());
            drain_receiver();
        }
        while (!to_host.empty() && to_host.begin()->first <= now) {
            auto plain = host.unprotect_rtcp(to_host.begin()->second);
            to_host.erase(to_host.begin());
            EXPECT_TRUE(plain) << "our SRTCP must check out at the host";
            if (!plain) continue;
            auto packets = read_rtcp(*plain);
            EXPECT_TRUE(packets);
            for (const auto& p : packets ? *packets : std::vector<RtcpPacket>{}) {
                if (std::holds_alternative<Pli>(p)) ++r.plis_at_sender;
                const auto* nack = std::get_if<Nack>(&p);
                if (!nack) continue;
                EXPECT_EQ(nack->media_ssrc, sender.ssrc);
                for (auto seq : nack->sequences) {
                    ++r.nacked_at_sender;
                    // An unanswered request has been counted above all the same, so a test without
                    // repair can still see that the receiver asked.
                    if (!o.answer_nacks || !sent.contains(seq)) continue;
                    // Every request gets a fresh RTX packet with its own sequence number,
                    // protected anew. It arrives 10 ms later by default, so a NACK and its repair
                    // take 20 ms together.
                    to_viewer.emplace(now + o.one_way, *host.protect_rtp(sender.retransmit(sent[seq])));
                }
            }
        }
        // Timers run after arrivals, so a packet that lands exactly on a deadline is taken into
        // account before the receiver acts on it.
        if (receiver.next_deadline() && *receiver.next_deadline() <= now) {
            receiver.handle_timeout(now);
            drain_receiver();
        }
        // Let the last reports and give-ups happen, then stop.
        if (next_unit == units.size() && to_viewer.empty() && to_host.empty()) {
            // One second ahead is enough to pass the pending deadlines. RTCP drained here is
            // queued but no longer delivered, so it does not enter the host's counts.
            receiver.handle_timeout(now + 1s);
            now += 1s;
            drain_receiver();
            break;
        }
    }
    return r;
}

// Turns frames into the positions of the identical units, so a mismatch prints as a short list of
// numbers rather than kilobytes of video. `SIZE_MAX` marks a frame that equals no unit.
std::vector<std::size_t> indices(const std::vector<MediaData>& frames, const std::vector<Buffer>& units) {
    std::vector<std::size_t> out;
    for (const auto& f : frames) {
        auto it = std::find(units.begin(), units.end(), f.access_unit);
        out.push_back(it == units.end() ? SIZE_MAX : static_cast<std::size_t>(it - units.begin()));
    }
    return out;
}

}  // namespace

TEST(EncoderStream, EveryAccessUnitArrivesWholeThroughLossWithRtx) {
    const auto units = encode(60);
    ASSERT_EQ(units.size(), 60u);
    for (auto profile : {SrtpProfile::AeadAes128Gcm, SrtpProfile::Aes128CmSha1_80}) {
        Options o;
        o.profile = profile;
        auto r = carry(units, o);
        // Without this check the test could pass on a path that lost nothing.
        ASSERT_FALSE(r.lossy_units.empty());
        std::vector<std::size_t> all(units.size());
        std::iota(all.begin(), all.end(), 0);
        // Equality with 0 to 59 covers content, order, omissions and duplicates in one comparison.
        EXPECT_EQ(indices(r.frames, units), all) << srtp_profile_name(profile);
        for (const auto& f : r.frames) EXPECT_TRUE(f.contiguous);
        ASSERT_FALSE(r.stats.empty());
        const auto& last = r.stats.back();
        ASSERT_TRUE(last.rtt);
        const double rtt_ms = std::chrono::duration<double, std::milli>(*last.rtt).count();
        // 10 ms for the NACK and 10 ms for the RTX packet; the tolerance leaves room for the
        // measurement.
        EXPECT_NEAR(rtt_ms, 20.0, 1.5);
        std::uint64_t nacks = 0;
        // NACK counts are summed over the reports, whereas the loss totals below are taken from
        // the last one.
        for (const auto& s : r.stats) nacks += s.nack;
        EXPECT_GT(nacks, 0u);
        EXPECT_EQ(last.frames_given_up, 0u);
        EXPECT_EQ(last.packets_lost, 0);  // every loss repaired
    }
}

TEST(EncoderStream, LossWithoutRepairGivesUpPicturesAndTheNextIsNotContiguous) {
    const auto units = encode(60);
    ASSERT_EQ(units.size(), 60u);
    Options o;
    o.answer_nacks = false;
    // Sparser loss than the default, since a unit with even one missing packet can no longer be
    // delivered.
    o.drop_every = 23;
    auto r = carry(units, o, true);
    ASSERT_FALSE(r.lossy_units.empty());

    // Exactly the units without loss arrive, byte for byte, and each one after a lost unit says so.
    std::vector<std::size_t> want;
    std::vector<bool> want_contiguous;
    for (std::size_t i = 0; i < units.size(); ++i) {
        const bool lost = std::find(r.lossy_units.begin(), r.lossy_units.end(), i) != r.lossy_units.end();
        if (lost) continue;
        want.push_back(i);
        // Only the unit directly before matters. With units 3 and 4 lost, 5 is expected as not
        // contiguous and 6 as contiguous again. Unit 0 has no predecessor to miss.
        want_contiguous.push_back(i == 0 || std::find(r.lossy_units.begin(), r.lossy_units.end(), i - 1) == r.lossy_units.end());
    }
    EXPECT_EQ(indices(r.frames, units), want);
    std::vector<bool> contiguous;
    for (const auto& f : r.frames) contiguous.push_back(f.contiguous);
    EXPECT_EQ(contiguous, want_contiguous);
    EXPECT_GT(r.nacked_at_sender, 0u);
    // One keyframe request per picture that came after a loss reached the host as a PLI.
    EXPECT_EQ(r.plis_at_sender, static_cast<std::size_t>(std::count(want_contiguous.begin(), want_contiguous.end(), false)));
    std::uint64_t pli = 0;
    for (const auto& s : r.stats) pli += s.pli;
    // The receiver's own count has to agree with what the host decrypted and parsed.
    EXPECT_EQ(pli, r.plis_at_sender);
    EXPECT_FALSE(r.stats.back().rtt);  // nothing was ever retransmitted to time
}
