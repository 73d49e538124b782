// The media side through the peer's seam: the setup an answer gives, the keys
// DTLS exports, SRTP in, SRTCP and events out.
#include "vd_rtc/media_sink.hpp"

#include "packetizer.hpp"
#include "vd_rtc/media/rtcp.hpp"
#include "vd_rtc/media/srtp.hpp"

#include <gtest/gtest.h>

using namespace std::chrono_literals;
using vd_rtc::media::h264_sender::Buffer;
namespace media = vd_rtc::media;

namespace {

// As the host of the tests offers: three H.264 formats with RTX, SSRCs by FID, mid by extension.
vd_rtc::MediaSetup setup(bool nack = true) {
    vd_rtc::VideoSetup video;
    video.mid = "0";
    for (std::uint8_t pt : {100, 102, 104}) video.codecs.push_back({pt, static_cast<std::uint8_t>(pt + 1), 0x42e034, true});
    video.remote_ssrcs = {1111, 2222};
    video.remote_rtx_ssrcs = {{1111, 2222}};
    video.mid_extension = 4;
    video.local_ssrc = 0xABCDEF;
    video.nack = nack;
    video.pli = true;
    return {{video}, 1s, "cname-of-ours"};
}

// Master key and salt of each side, AEAD_AES_128_GCM.
Buffer master(std::uint8_t base) {
    Buffer b(28);
    for (std::size_t i = 0; i < b.size(); ++i) b[i] = static_cast<std::uint8_t>(base + i);
    return b;
}

Buffer picture(std::uint8_t type, std::size_t size) {
    Buffer au{0, 0, 0, 1, type, 0x88};
    for (std::size_t i = 0; i < size; ++i) au.push_back(static_cast<std::uint8_t>(i % 200 + 1));
    return au;
}

struct Fixture {
    vd_base::Instant now{std::chrono::hours(3)};
    std::unique_ptr<vd_rtc::MediaSink> sink = vd_rtc::make_media_sink();
    media::SrtpSession host = *media::SrtpSession::create(media::SrtpProfile::AeadAes128Gcm, master(0x40), master(0x10));
    media::h264_sender::Sender sender;

    explicit Fixture(bool nack = true) {
        sender.ssrc = 1111;
        sender.rtx_ssrc = 2222;
        sender.payload_type = 102;
        sender.rtx_payload_type = 103;
        sink->configure(setup(nack), now);
        EXPECT_TRUE(sink->start({vd_rtc::SrtpProfile::AeadAes128Gcm, master(0x10), master(0x40)}, now));
    }
    void send(const Buffer& rtp) { sink->handle_packet(now, *host.protect_rtp(rtp)); }
    std::vector<vd_rtc::MediaData> frames() {
        std::vector<vd_rtc::MediaData> out;
        while (auto e = sink->poll_event())
            if (auto* f = std::get_if<vd_rtc::MediaData>(&*e)) out.push_back(std::move(*f));
        return out;
    }
    std::vector<media::RtcpPacket> rtcp() {
        std::vector<media::RtcpPacket> out;
        while (auto t = sink->poll_transmit()) {
            auto plain = host.unprotect_rtcp(*t);
            EXPECT_TRUE(plain) << "what we send is SRTCP the host can read";
            if (!plain) continue;
            auto packets = media::read_rtcp(*plain);
            EXPECT_TRUE(packets);
            if (packets) out.insert(out.end(), packets->begin(), packets->end());
        }
        return out;
    }
};

std::vector<std::uint16_t> nacked(const std::vector<media::RtcpPacket>& packets) {
    std::vector<std::uint16_t> seqs;
    for (const auto& p : packets)
        if (auto* n = std::get_if<media::Nack>(&p)) seqs.insert(seqs.end(), n->sequences.begin(), n->sequences.end());
    return seqs;
}

}  // namespace

TEST(MediaSink, CarriesVideoAndFeedbackOverSrtp) {
    Fixture f;
    EXPECT_FALSE(f.sink->has_sender("0"));
    EXPECT_FALSE(f.sink->request_keyframe("0", f.now));

    const Buffer key = picture(0x65, 3000), next = picture(0x41, 2000);
    auto first = f.sender.packetize(key);
    auto second = f.sender.packetize(next);
    for (const auto& p : first) f.send(p);
    f.send(second[1]);  // second[0] is late
    auto got = f.frames();
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].access_unit, key);
    EXPECT_EQ(got[0].mid, "0");
    EXPECT_EQ(nacked(f.rtcp()), std::vector<std::uint16_t>{media::read_rtp(second[0])->sequence});

    f.now += 5ms;
    f.send(f.sender.retransmit(second[0]));  // on the RTX SSRC the offer named
    got = f.frames();
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].access_unit, next);
    EXPECT_TRUE(got[0].contiguous);

    EXPECT_TRUE(f.sink->has_sender("0"));
    ASSERT_TRUE(f.sink->request_keyframe("0", f.now));
    auto feedback = f.rtcp();
    ASSERT_FALSE(feedback.empty());
    EXPECT_EQ(std::get<media::Pli>(feedback.back()), (media::Pli{0xABCDEF, 1111}));
    EXPECT_EQ(std::get<media::Sdes>(feedback[1]).chunks[0].cname, "cname-of-ours");

    f.now += 1s;
    ASSERT_TRUE(f.sink->next_timeout());
    EXPECT_LE(*f.sink->next_timeout(), f.now);
    f.sink->handle_timeout(f.now);
    std::optional<vd_rtc::InboundVideoStats> stats;
    while (auto e = f.sink->poll_event())
        if (auto* s = std::get_if<vd_rtc::InboundVideoStats>(&*e)) stats = *s;
    ASSERT_TRUE(stats);
    EXPECT_EQ(stats->mid, "0");
    EXPECT_EQ(stats->nack, 1u);
    EXPECT_EQ(stats->pli, 1u);
    ASSERT_TRUE(stats->rtt);
    EXPECT_EQ(*stats->rtt, 5ms);
    ASSERT_TRUE(stats->loss);
    EXPECT_EQ(*stats->loss, 0.0f);
}

TEST(MediaSink, WithoutNackInTheAnswerAGapIsOnlyWaitedOutForReordering) {
    Fixture f(false);
    auto first = f.sender.packetize(picture(0x65, 3000));
    auto second = f.sender.packetize(picture(0x41, 100));
    f.send(first[0]);
    f.send(first[2]);
    f.send(second[0]);
    EXPECT_TRUE(nacked(f.rtcp()).empty());
    f.now += 39ms;
    f.sink->handle_timeout(f.now);
    EXPECT_TRUE(f.frames().empty());
    f.now += 1ms;
    f.sink->handle_timeout(f.now);
    auto got = f.frames();
    ASSERT_EQ(got.size(), 1u);
    EXPECT_FALSE(got[0].contiguous);
    EXPECT_TRUE(nacked(f.rtcp()).empty());
}

TEST(MediaSink, DropsPacketsThatAreNotOursOrNotProtected) {
    Fixture f;
    auto packets = f.sender.packetize(picture(0x65, 100));
    f.sink->handle_packet(f.now, packets[0]);  // in the clear
    auto other = *media::SrtpSession::create(media::SrtpProfile::AeadAes128Gcm, master(0x70), master(0x10));
    f.sink->handle_packet(f.now, *other.protect_rtp(packets[0]));  // someone else's keys
    EXPECT_TRUE(f.frames().empty());
    EXPECT_FALSE(f.sink->has_sender("0"));
    f.send(packets[0]);
    EXPECT_EQ(f.frames().size(), 1u);
}

// libsrtp's first set-up runs every cipher's self-test; the sink does it on a
// thread of its own from the answer on, so that the keys at the end of the
// DTLS handshake find it done. (ctest runs each test in its own process, so
// nothing set libsrtp up before.)
TEST(MediaSink, PreparesSrtpFromTheAnswerOnWithoutBeingAsked) {
    {
        auto sink = vd_rtc::make_media_sink();
        sink->configure(setup(), vd_base::Instant{});
    }  // the sink's end waits for its set-up thread
    EXPECT_TRUE(media::srtp_prepared());
}
