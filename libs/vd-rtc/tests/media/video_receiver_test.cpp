#include "vd_rtc/media/video_receiver.hpp"

#include "packetizer.hpp"

#include <gtest/gtest.h>

#include <sstream>

using namespace vd_rtc::media;
using namespace std::chrono_literals;
using h264_sender::Buffer;

namespace {

constexpr std::uint32_t kLocalSsrc = 0xC0FFEE;

// A picture of `size` slice bytes; pictures after the first are P pictures, `slices` of them
// split into that many slices. The bytes never form a start code.
Buffer picture(int index, std::size_t size, int slices = 1) {
    Buffer au;
    auto nal = [&](std::initializer_list<std::uint8_t> head, std::size_t n) {
        au.insert(au.end(), {0, 0, 0, 1});
        au.insert(au.end(), head);
        for (std::size_t i = 0; i < n; ++i) au.push_back(static_cast<std::uint8_t>((i * 7 + index) % 251 + 1));
    };
    if (index == 0) {
        nal({0x67, 0x42, 0xE0, 0x1F}, 6);
        nal({0x68, 0xCE, 0x3C, 0x80}, 0);
        nal({0x65, 0x88}, size);
    } else {
        for (int s = 0; s < slices; ++s) nal({0x41, static_cast<std::uint8_t>(s == 0 ? 0x9A : 0x22)}, size / slices);
    }
    return au;
}

VideoReceiverConfig config() {
    VideoReceiverConfig c;
    c.local_ssrc = kLocalSsrc;
    c.cname = "viewer";
    c.mid_extension_id = 4;
    c.streams.push_back(VideoStreamConfig{"0", {100, 102, 104}, {{101, 100}, {103, 102}, {105, 104}}, {}, {}});
    return c;
}

struct Outputs {
    std::vector<MediaData> frames;
    std::vector<std::vector<RtcpPacket>> rtcp;
    std::vector<InboundVideoStats> stats;
};

struct Harness {
    Instant now{std::chrono::hours(1)};
    VideoReceiver receiver{config(), now};
    Outputs out;

    void collect() {
        while (auto o = receiver.poll_output()) {
            if (auto* f = std::get_if<MediaData>(&*o)) out.frames.push_back(std::move(*f));
            if (auto* r = std::get_if<RtcpTransmit>(&*o)) {
                auto packets = read_rtcp(r->bytes);
                ASSERT_TRUE(packets);
                out.rtcp.push_back(*packets);
            }
            if (auto* s = std::get_if<InboundVideoStats>(&*o)) out.stats.push_back(*s);
        }
    }
    void rtp(Bytes packet) {
        receiver.handle_rtp(now, packet);
        collect();
    }
    void advance(Duration d) {
        const Instant end = now + d;
        // Step through every deadline on the way, as the session's loop would.
        while (auto at = receiver.next_deadline()) {
            if (*at > end) break;
            now = std::max(now, *at);
            receiver.handle_timeout(now);
            collect();
        }
        now = end;
        receiver.handle_timeout(now);
        collect();
    }
    std::vector<std::uint16_t> nacked() const {
        std::vector<std::uint16_t> seqs;
        for (const auto& compound : out.rtcp)
            for (const auto& p : compound)
                if (auto* n = std::get_if<Nack>(&p)) seqs.insert(seqs.end(), n->sequences.begin(), n->sequences.end());
        return seqs;
    }
};

// Seven pictures: 0 a keyframe (STAP-A of SPS and PPS, then FU-A), 1 and 3 FU-A, 2, 4 and 6
// single NAL units, 5 two slices in one STAP-A.
struct Stream {
    std::vector<Buffer> pictures;
    std::vector<Buffer> packets;
    std::vector<int> picture_of;  // packet index -> picture index
    h264_sender::Sender sender;

    explicit Stream(std::uint16_t first_sequence = 1000) {
        sender.sequence = first_sequence;
        const std::size_t sizes[] = {3000, 2000, 100, 2500, 80, 200, 90};
        for (int i = 0; i < 7; ++i) {
            pictures.push_back(picture(i, sizes[i], i == 5 ? 2 : 1));
            for (auto& p : sender.packetize(pictures.back())) {
                packets.push_back(std::move(p));
                picture_of.push_back(i);
            }
        }
    }
};

// Runs a schedule: "N" delivers packet N, "rN" its retransmission, "+N" lets N ms pass.
// Gives the pictures handed out, "!" before those that are not contiguous.
std::string run(Harness& h, Stream& s, std::string_view schedule) {
    std::istringstream in{std::string(schedule)};
    std::string token;
    while (in >> token) {
        if (token[0] == '+') {
            h.advance(std::chrono::milliseconds(std::stoi(token.substr(1))));
        } else if (token[0] == 'r') {
            h.rtp(s.sender.retransmit(s.packets.at(std::stoul(token.substr(1)))));
        } else {
            h.rtp(s.packets.at(std::stoul(token)));
        }
    }
    std::string handed;
    for (const auto& f : h.out.frames) {
        int index = -1;
        for (std::size_t i = 0; i < s.pictures.size(); ++i)
            if (s.pictures[i] == f.access_unit) index = static_cast<int>(i);
        if (!handed.empty()) handed += ' ';
        handed += (f.contiguous ? "" : "!") + (index < 0 ? std::string("?") : std::to_string(index));
    }
    return handed;
}

}  // namespace

TEST(VideoReceiver, PacketLayoutOfTheTestStream) {
    Stream s;
    // 0..3 keyframe, 4..5 picture 1, 6 picture 2, 7..9 picture 3, 10, 11, 12.
    EXPECT_EQ(s.picture_of, (std::vector<int>{0, 0, 0, 0, 1, 1, 2, 3, 3, 3, 4, 5, 6}));
}

TEST(VideoReceiver, ReassemblesReordersAndGivesUpAsScheduled) {
    struct Case {
        const char* name;
        std::uint16_t first_sequence;
        const char* schedule;
        const char* handed;
        std::vector<int> nacked;  // packet indices
    };
    const std::vector<Case> cases{
        {"in order", 1000, "0 1 2 3 4 5 6 7 8 9 10 11 12", "0 1 2 3 4 5 6", {}},
        {"reordered within the wait", 1000, "0 2 1 3 5 4 6 8 7 9 10 12 11", "0 1 2 3 4 5 6", {1, 4, 7, 11}},
        {"reordered across pictures", 1000, "0 1 2 3 6 4 5 7 8 9 10 11 12", "0 1 2 3 4 5 6", {4, 5}},
        {"a lost FU-A fragment gives its picture up", 1000, "0 1 2 3 4 6 7 8 9 +200 10 11 12",
         "0 !2 3 4 5 6", {5}},
        {"a lost FU-A fragment comes back by RTX", 1000, "0 1 2 3 4 6 7 8 +5 r5 9 10 11 12",
         "0 1 2 3 4 5 6", {5}},
        {"an RTX too late for its picture", 1000, "0 1 2 3 4 6 7 8 9 +200 r5 10 11 12", "0 !2 3 4 5 6", {5}},
        {"the stream's first packets reordered", 1000, "1 0 2 3 4 5 6", "0 1 2", {}},
        {"the stream's first packets reordered after later ones", 1000, "2 3 1 0 r2 r3 4 5 6 7 8 9 10 11 12",
         "0 1 2 3 4 5 6", {2, 3}},
        {"joined in the middle of a picture", 1000, "2 3 4 5 6 7 8 9 10 11 12", "!1 2 3 4 5 6", {}},
        {"a lost marker packet", 1000, "0 1 2 4 5 6 +200", "!1 2", {3}},
        {"a lost whole picture", 1000, "0 1 2 3 4 5 7 8 9 10 11 12 +200", "0 1 !3 4 5 6", {6}},
        {"losses in two pictures", 1000, "0 1 2 3 5 6 7 9 10 11 12 +300", "0 !2 !4 5 6", {4, 8}},
        {"a duplicate changes nothing", 1000, "0 1 1 2 3 3 4 5 6 6", "0 1 2", {}},
        {"sequence numbers wrap at 65535", 65530, "0 1 2 3 4 5 6 7 8 9 10 11 12", "0 1 2 3 4 5 6", {}},
        {"a loss across the wrap", 65532, "0 1 2 3 5 6 7 8 +5 r4 9 10 11 12", "0 1 2 3 4 5 6", {4}},
        {"a retransmitted whole picture", 1000, "0 1 2 3 4 5 7 8 9 +2 r6 10 11 12", "0 1 2 3 4 5 6", {6}},
    };
    for (const auto& c : cases) {
        Harness h;
        Stream s(c.first_sequence);
        EXPECT_EQ(run(h, s, c.schedule), c.handed) << c.name;
        std::vector<std::uint16_t> want;
        for (int i : c.nacked) want.push_back(static_cast<std::uint16_t>(c.first_sequence + i));
        auto got = h.nacked();
        // A packet still missing may be asked for more than once; each is asked for at least once.
        std::sort(got.begin(), got.end());
        got.erase(std::unique(got.begin(), got.end()), got.end());
        std::sort(want.begin(), want.end());
        EXPECT_EQ(got, want) << c.name;
    }
}

TEST(VideoReceiver, AFrameIsHandedOutWhenItsLastPacketArrives) {
    Harness h;
    Stream s;
    for (int i = 0; i < 3; ++i) {
        h.rtp(s.packets[i]);
        h.now += 2ms;
    }
    EXPECT_TRUE(h.out.frames.empty());
    h.rtp(s.packets[3]);
    ASSERT_EQ(h.out.frames.size(), 1u);
    // The network time is that of the first packet, so that the session measures assembly.
    EXPECT_EQ(h.now - h.out.frames[0].network_time, 6ms);
    EXPECT_EQ(h.out.frames[0].mid, "0");
}

TEST(VideoReceiver, AskForAMissingPacketAgainUntilItIsGivenUp) {
    Harness h;
    Stream s;
    run(h, s, "0 1 2 3 5");
    EXPECT_EQ(h.nacked(), (std::vector<std::uint16_t>{1004}));
    h.advance(119ms);
    const auto asked = h.nacked().size();
    EXPECT_GE(asked, 3u);  // every 40 ms while the 120 ms wait runs
    h.advance(500ms);
    EXPECT_EQ(h.nacked().size(), asked);  // given up: not asked for again
}

TEST(VideoReceiver, RoundTripOfARetransmissionShortensTheWait) {
    Harness h;
    Stream s;
    run(h, s, "0 1 2 3 4 6 7 8 9 +8 r5");
    h.advance(1s);
    ASSERT_FALSE(h.out.stats.empty());
    const auto& st = h.out.stats.back();
    ASSERT_TRUE(st.rtt);
    EXPECT_EQ(*st.rtt, 8ms);
    // With an 8 ms round trip the wait is 3 x 8 + 20 = 44 ms: a loss now is given up sooner.
    auto p1 = s.sender.packetize(picture(1, 2000));
    auto p2 = s.sender.packetize(picture(2, 100));
    ASSERT_EQ(p1.size(), 2u);
    h.rtp(p1[0]);
    h.rtp(p2[0]);
    const auto before = h.out.frames.size();
    h.advance(43ms);
    EXPECT_EQ(h.out.frames.size(), before);
    h.advance(1ms);
    ASSERT_EQ(h.out.frames.size(), before + 1);
    EXPECT_FALSE(h.out.frames.back().contiguous);
}

TEST(VideoReceiver, KeyframeRequestWaitsForTheSender) {
    Harness h;
    auto early = h.receiver.request_keyframe(h.now, "0");
    ASSERT_FALSE(early);
    EXPECT_EQ(early.error(), "not yet");
    EXPECT_FALSE(h.receiver.has_sender("0"));
    EXPECT_FALSE(h.receiver.request_keyframe(h.now, "7"));

    Stream s;
    h.rtp(s.packets[0]);
    EXPECT_TRUE(h.receiver.has_sender("0"));
    ASSERT_TRUE(h.receiver.request_keyframe(h.now, "0"));
    h.collect();
    ASSERT_EQ(h.out.rtcp.size(), 1u);
    const auto& compound = h.out.rtcp[0];
    ASSERT_GE(compound.size(), 3u);
    EXPECT_TRUE(std::holds_alternative<ReceiverReport>(compound[0]));  // feedback rides in a compound packet
    EXPECT_EQ(std::get<Sdes>(compound[1]).chunks[0].cname, "viewer");
    EXPECT_EQ(std::get<Pli>(compound.back()), (Pli{kLocalSsrc, s.sender.ssrc}));

    h.advance(1s);
    ASSERT_EQ(h.out.stats.size(), 1u);
    EXPECT_EQ(h.out.stats[0].pli, 1u);
    h.advance(1s);
    EXPECT_EQ(h.out.stats.back().pli, 0u);  // counted per interval
}

TEST(VideoReceiver, ReceiverReportCarriesLossJitterAndTheSenderReportEcho) {
    Harness h;
    Stream s(65530);
    run(h, s, "0 1 2 3 4 5 7 8 9 10 11 12 +200");
    SenderReport sr{s.sender.ssrc, 0x1122334455667788, 0, 13, 9000, {}};
    h.receiver.handle_rtcp(h.now, write_rtcp(std::vector<RtcpPacket>{sr}));
    h.out.rtcp.clear();
    h.advance(1500ms);  // the next report falls due 500 ms after the SR at the earliest
    ASSERT_FALSE(h.out.rtcp.empty());
    const auto& rr = std::get<ReceiverReport>(h.out.rtcp.back()[0]);
    EXPECT_EQ(rr.ssrc, kLocalSsrc);
    ASSERT_EQ(rr.reports.size(), 1u);
    const auto& b = rr.reports[0];
    EXPECT_EQ(b.ssrc, s.sender.ssrc);
    EXPECT_EQ(b.cumulative_lost, 1);
    EXPECT_EQ(b.highest_sequence, 65536u + 6);  // one wrap, then 65530 + 12
    EXPECT_EQ(b.last_sr, 0x33445566u);
    EXPECT_EQ(b.delay_since_last_sr, 52428u);  // 800 ms in 1/65536 s
    EXPECT_GT(b.jitter, 0u);  // every packet arrived at one instant, stamped 1/30 s apart

    ASSERT_FALSE(h.out.stats.empty());
    const auto& st = h.out.stats.front();
    EXPECT_EQ(st.packets, 12u);
    EXPECT_EQ(st.packets_lost, 1);
    ASSERT_TRUE(st.loss);
    EXPECT_NEAR(*st.loss, 1.0 / 13, 1e-9);
    EXPECT_EQ(st.nack, 3u);  // asked at once, then twice more 40 ms apart before the give-up
}

TEST(VideoReceiver, RoutesBySsrcMidOrPayloadTypeAndDropsStrangers) {
    VideoReceiverConfig c = config();
    c.streams.push_back(VideoStreamConfig{"1", {100}, {}, {}, {}});  // 100 is no longer unique
    Instant now{std::chrono::hours(1)};
    VideoReceiver r(c, now);
    h264_sender::Sender sender;
    sender.payload_type = 100;
    auto packets = sender.packetize(picture(0, 10));
    ASSERT_EQ(packets.size(), 1u);
    r.handle_rtp(now, packets[0]);
    EXPECT_EQ(r.counters().unknown_source, 1u);  // ambiguous payload type, no mid

    // The same packet with the mid extension finds media "1"...
    auto p = *read_rtp(packets[0]);
    const std::vector<RtpExtension> mid{{4, {'1'}}};
    r.handle_rtp(now, write_rtp(p, mid, p.payload));
    EXPECT_TRUE(r.has_sender("1"));
    EXPECT_FALSE(r.has_sender("0"));
    // ...and later packets of that SSRC need no extension.
    auto next = sender.packetize(picture(1, 10));
    r.handle_rtp(now, next[0]);
    int frames = 0;
    while (auto o = r.poll_output())
        if (auto* f = std::get_if<MediaData>(&*o)) {
            EXPECT_EQ(f->mid, "1");
            ++frames;
        }
    EXPECT_EQ(frames, 2);

    // Payload type 102 is unique to media "0".
    sender.ssrc = 77;
    sender.payload_type = 102;
    r.handle_rtp(now, sender.packetize(picture(0, 10))[0]);
    EXPECT_TRUE(r.has_sender("0"));
    // A payload type of no section is dropped.
    sender.ssrc = 78;
    sender.payload_type = 96;
    r.handle_rtp(now, sender.packetize(picture(0, 10))[0]);
    EXPECT_EQ(r.counters().unknown_source, 2u);
}

TEST(ReorderBuffer, PaddingIsNoLossAndAJumpRestartsTheStream) {
    ReorderConfig config;
    config.capacity = 16;
    ReorderBuffer buffer(config);
    const Instant now{std::chrono::hours(1)};
    const Buffer p_slice{0x41, 0x9A, 0x01};
    auto handed = [&](std::int64_t seq, std::uint32_t ts, Bytes payload) {
        buffer.insert(now, seq, ts, true, payload);
        auto frame = buffer.pop_frame(now);
        return frame ? std::optional<bool>(frame->contiguous) : std::nullopt;
    };
    EXPECT_EQ(handed(100, 0, p_slice), true);
    // Padding-only packets (bandwidth probes) between pictures take sequence numbers.
    EXPECT_EQ(handed(101, 0, {}), std::nullopt);
    EXPECT_EQ(handed(102, 0, {}), std::nullopt);
    EXPECT_EQ(handed(103, 3000, p_slice), true);
    // Far ahead of what the buffer can hold: a new start, not 900 losses to wait for.
    EXPECT_EQ(handed(1000, 6000, p_slice), false);
    EXPECT_TRUE(buffer.take_nacks(now).empty());
    EXPECT_EQ(handed(1001, 9000, p_slice), true);
}
