/*
 * Checks SrtpSession by having a second party protect or open the same packets: libsrtp in a
 * Python process, a bare libsrtp session in this process, or another SrtpSession. Both ends get
 * their keys from one fixed block of keying material, and the DTLS role decides which half a side
 * sends with. The helpers build the same plain RTP and RTCP bytes on each call, so a test compares
 * what was opened with a freshly built packet. Sessions keep rollover and replay state, so the
 * order in which packets are protected and opened matters.
 */
#include "vd_rtc/media/srtp.hpp"

#include "vd_rtc/media/rtcp.hpp"

#include <srtp2/srtp.h>

#include "vd_testsupport/process.hpp"
#include "vd_testsupport/temp_dir.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <fstream>
#include <numeric>
#include <thread>

using namespace vd_rtc::media;

namespace {

using Buffer = std::vector<std::uint8_t>;

struct Profile {
    SrtpProfile profile;
    std::size_t key, salt;
    void (*policy)(srtp_crypto_policy_t*);
};

// Key and salt sizes must match what the policy function sets. They make the keying material 2 x
// (16 + 14) = 60 bytes for the first profile and 2 x (16 + 12) = 56 for the second.
const Profile kProfiles[] = {
    {SrtpProfile::Aes128CmSha1_80, 16, 14, srtp_crypto_policy_set_rtp_default},
    {SrtpProfile::AeadAes128Gcm, 16, 12, srtp_crypto_policy_set_aes_gcm_128_16_auth},
};

// Known keys, a distinct run of bytes for each of the four parts.
Buffer run(std::uint8_t base, std::size_t n) {
    Buffer b;
    for (std::size_t i = 0; i < n; ++i) b.push_back(static_cast<std::uint8_t>(base + i));
    return b;
}

// What DTLS exports: client key, server key, client salt, server salt.
Buffer material(const Profile& p) {
    Buffer m;
    // With 16-byte keys the runs are 0x10..0x1F and 0x30..0x3F, then salts from 0x50 and 0x70.
    // None overlap, so a key or salt taken from the wrong place shows up as a failed
    // authentication.
    for (const auto& part : {run(0x10, p.key), run(0x30, p.key), run(0x50, p.salt), run(0x70, p.salt)})
        m.insert(m.end(), part.begin(), part.end());
    return m;
}

// One side's master key as libsrtp takes it: key then salt.
Buffer master(const Profile& p, bool client) {
    // The bases repeat those in material(); change them together or the two ends no longer share
    // keys.
    Buffer k = run(client ? 0x10 : 0x30, p.key);
    const Buffer salt = run(client ? 0x50 : 0x70, p.salt);
    k.insert(k.end(), salt.begin(), salt.end());
    return k;
}

// A bare libsrtp session, the other end of the test.
struct Raw {
    srtp_t session = nullptr;
    // The policy points into the by-value key, which lives until the constructor returns;
    // srtp_create derives its session keys before that.
    Raw(const Profile& p, Buffer key, srtp_ssrc_type_t direction) {
        srtp_policy_t policy;
        // Zeroing leaves the policy's next pointer null, which ends libsrtp's policy list after
        // this one entry.
        std::memset(&policy, 0, sizeof policy);
        p.policy(&policy.rtp);
        p.policy(&policy.rtcp);
        policy.ssrc.type = direction;
        policy.key = key.data();
        policy.window_size = 128;
        EXPECT_EQ(srtp_create(&session, &policy), srtp_err_status_ok);
    }
    ~Raw() { srtp_dealloc(session); }
    Buffer protect(Buffer packet, bool rtcp) {
        // libsrtp works in place and appends the authentication tag, so the buffer needs room
        // beyond the packet; the extra 4 bytes are for the index word SRTCP adds. The length
        // passed in is still the plain size, and libsrtp raises it, for example by 10 for RTP with
        // the 80-bit tag.
        packet.resize(packet.size() + SRTP_MAX_TRAILER_LEN + 4);
        int length = static_cast<int>(packet.size() - SRTP_MAX_TRAILER_LEN - 4);
        EXPECT_EQ(rtcp ? srtp_protect_rtcp(session, packet.data(), &length) : srtp_protect(session, packet.data(), &length),
                  srtp_err_status_ok);
        packet.resize(static_cast<std::size_t>(length));
        return packet;
    }
    // Works on its own copy of the packet and gives nullopt for whatever reason libsrtp refuses
    // it.
    std::optional<Buffer> unprotect(Buffer packet, bool rtcp) {
        int length = static_cast<int>(packet.size());
        if ((rtcp ? srtp_unprotect_rtcp(session, packet.data(), &length) : srtp_unprotect(session, packet.data(), &length)) !=
            srtp_err_status_ok)
            return std::nullopt;
        packet.resize(static_cast<std::size_t>(length));
        return packet;
    }
};

// The SSRC and timestamp are fixed, so packets of different sequence numbers belong to one stream.
// The payload counts 0 to 255 and starts over.
Buffer rtp(std::uint16_t sequence, std::size_t size = 1200) {
    RtpPacket h;
    h.payload_type = 102;
    h.sequence = sequence;
    h.timestamp = 1234;
    h.ssrc = 0xABCD;
    Buffer payload(size);
    std::iota(payload.begin(), payload.end(), std::uint8_t{0});
    return write_rtp(h, {}, payload);
}

Buffer rtcp() {
    // A compound RTCP packet has to begin with a report, so the receiver report goes first, even
    // with no report blocks.
    return write_rtcp(std::vector<RtcpPacket>{ReceiverReport{7, {}}, Sdes{{SdesChunk{7, "viewer"}}}, Pli{7, 0xABCD}});
}

std::string hex(Bytes b) {
    static const char* digits = "0123456789abcdef";
    std::string out;
    for (auto c : b) {
        out.push_back(digits[c >> 4]);
        out.push_back(digits[c & 15]);
    }
    return out;
}

// A line reading "error" is a refusal by the peer, while an empty line is an empty packet. A
// leftover odd digit is ignored: "4f0" gives the single byte 0x4F.
std::optional<Buffer> unhex(const std::string& text) {
    if (text == "error") return std::nullopt;
    Buffer out;
    for (std::size_t i = 0; i + 1 < text.size(); i += 2)
        out.push_back(static_cast<std::uint8_t>(std::stoi(text.substr(i, 2), nullptr, 16)));
    return out;
}

// Runs the Python peer over the requests; one answer per request.
std::vector<std::optional<Buffer>> python_peer(const Profile& p, const std::vector<std::pair<std::string, Buffer>>& requests) {
    vd_testsupport::TempDir dir("vd-rtc-srtp");
    {
        // The inner block closes the file, and so flushes it, before the peer starts reading.
        std::ofstream in(dir.path() / "in");
        for (const auto& [kind, bytes] : requests) in << kind << ' ' << hex(bytes) << '\n';
    }
    auto peer = vd_testsupport::Process::start({"/usr/bin/python3",
                                                vd_testsupport::source_path("libs/vd-rtc/tests/media/srtp_peer.py").string(),
                                                std::string(srtp_profile_name(p.profile)), hex(material(p)),
                                                (dir.path() / "in").string(), (dir.path() / "out").string()});
    // Bounds the wait for a peer that hangs.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (peer.running() && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_EQ(peer.stop(), 0) << peer.output();
    std::vector<std::optional<Buffer>> answers;
    std::ifstream out(dir.path() / "out");
    // Answers are matched to requests by line position alone, so callers compare the counts before
    // indexing.
    for (std::string line; std::getline(out, line);) answers.push_back(unhex(line));
    return answers;
}

}  // namespace

// The other process runs libsrtp's own ciphers, not the OpenSSL ones this one installs.
TEST(SrtpSession, TalksToLibsrtpInAnotherProcess) {
    for (const auto& p : kProfiles) {
        const std::string name(srtp_profile_name(p.profile));
        auto ours = SrtpSession::create(p.profile, DtlsRole::Client, material(p));
        ASSERT_TRUE(ours);
        std::vector<std::pair<std::string, Buffer>> requests;
        // The packet carries only the 16-bit sequence number. Both ends must count the wrap from
        // 65535 to 0 themselves, or packet 0 fails authentication.
        const std::vector<std::uint16_t> sequences{65534, 65535, 0, 1};  // across a rollover
        for (auto seq : sequences) requests.emplace_back("protect-rtp", rtp(seq));
        requests.emplace_back("protect-rtcp", rtcp());
        // The same plain packet is protected twice; each gets its own SRTCP index, so the peer
        // must not take the second for a replay.
        requests.emplace_back("unprotect-rtcp", *ours->protect_rtcp(rtcp()));
        requests.emplace_back("unprotect-rtcp", *ours->protect_rtcp(rtcp()));
        const auto answers = python_peer(p, requests);
        ASSERT_EQ(answers.size(), requests.size()) << name;
        for (std::size_t i = 0; i < sequences.size(); ++i) {
            ASSERT_TRUE(answers[i]) << name;
            auto plain = ours->unprotect_rtp(*answers[i]);
            ASSERT_TRUE(plain) << name << " packet " << sequences[i];
            EXPECT_EQ(Buffer(plain->begin(), plain->end()), rtp(sequences[i])) << name;
        }
        // Requests 0 to 3 were the RTP packets, so 4 is the RTCP the peer protected, and 5 and 6
        // are ours as it opened them.
        ASSERT_TRUE(answers[4]) << name;
        auto plain_rtcp = ours->unprotect_rtcp(*answers[4]);
        ASSERT_TRUE(plain_rtcp) << name;
        EXPECT_EQ(Buffer(plain_rtcp->begin(), plain_rtcp->end()), rtcp()) << name;
        EXPECT_EQ(answers[5], rtcp()) << name;
        EXPECT_EQ(answers[6], rtcp()) << name;
    }
}

TEST(SrtpSession, TalksToLibsrtpWithTheExportedKeysInEitherRole) {
    for (const auto& p : kProfiles) {
        for (DtlsRole role : {DtlsRole::Client, DtlsRole::Server}) {
            const std::string name = std::string(srtp_profile_name(p.profile)) + (role == DtlsRole::Client ? " client" : " server");
            ASSERT_EQ(SrtpSession::keying_material_size(p.profile), 2 * (p.key + p.salt));
            auto ours = SrtpSession::create(p.profile, role, material(p));
            ASSERT_TRUE(ours) << name << ": " << ours.error();
            // The remote plays the opposite role: it sends with its own half of the keys and reads
            // with ours.
            const bool remote_is_client = role == DtlsRole::Server;
            Raw remote_out(p, master(p, remote_is_client), ssrc_any_outbound);
            Raw remote_in(p, master(p, !remote_is_client), ssrc_any_inbound);

            // The remote sends RTP and RTCP: we read them.
            for (std::uint16_t seq : {65534, 65535, 0, 1}) {
                const Buffer plain = rtp(seq);
                auto got = ours->unprotect_rtp(remote_out.protect(plain, false));
                ASSERT_TRUE(got) << name;
                EXPECT_EQ(Buffer(got->begin(), got->end()), plain) << name;
            }
            auto got_rtcp = ours->unprotect_rtcp(remote_out.protect(rtcp(), true));
            ASSERT_TRUE(got_rtcp) << name;
            EXPECT_EQ(Buffer(got_rtcp->begin(), got_rtcp->end()), rtcp()) << name;

            // We send RTCP: the remote reads it.
            auto sent = ours->protect_rtcp(rtcp());
            ASSERT_TRUE(sent) << name;
            // Shows the packet was really changed, not passed through in the clear.
            EXPECT_NE(*sent, rtcp());
            EXPECT_EQ(remote_in.unprotect(*sent, true), rtcp()) << name;
        }
    }
}

TEST(SrtpSession, RefusesReplaysAlteredPacketsAndWrongKeys) {
    for (const auto& p : kProfiles) {
        auto ours = SrtpSession::create(p.profile, DtlsRole::Client, material(p));
        ASSERT_TRUE(ours);
        Raw remote_out(p, master(p, false), ssrc_any_outbound);
        const Buffer packet = remote_out.protect(rtp(10), false);
        // The first delivery must succeed, since that is what makes the second one a replay.
        ASSERT_TRUE(ours->unprotect_rtp(packet));
        EXPECT_EQ(ours->unprotect_rtp(packet).error(), SrtpError::Replayed);

        Buffer altered = remote_out.protect(rtp(11), false);
        // Byte 40 lies in the payload, so the header and its sequence number stay intact and only
        // the authentication can fail.
        altered[40] ^= 1;
        EXPECT_EQ(ours->unprotect_rtp(altered).error(), SrtpError::Unauthenticated);

        // Keys of the wrong direction: our own sending keys do not open the remote's packets.
        Raw wrong(p, master(p, true), ssrc_any_outbound);
        // Sequence 12 has not been accepted before, so the refusal comes from the keys and not
        // from the replay check.
        EXPECT_EQ(ours->unprotect_rtp(wrong.protect(rtp(12), false)).error(), SrtpError::Unauthenticated);

        // Five bytes cannot hold even the 12-byte fixed RTP header.
        EXPECT_EQ(ours->unprotect_rtp(Buffer(5)).error(), SrtpError::Malformed);
    }
    // 60 bytes suit the SHA-1 profile, but GCM takes 56, so the length must match exactly.
    EXPECT_FALSE(SrtpSession::create(SrtpProfile::AeadAes128Gcm, DtlsRole::Client, Buffer(60)));
    EXPECT_EQ(srtp_profile_from_id(0x0007), SrtpProfile::AeadAes128Gcm);
    EXPECT_EQ(srtp_profile_from_id(0x0001), SrtpProfile::Aes128CmSha1_80);
    EXPECT_FALSE(srtp_profile_from_id(0x0002));  // the 32-bit tag profile is not offered
}

TEST(SrtpSession, TwoOfOursOnEitherSideOfTheHandshakeAgree) {
    for (const auto& p : kProfiles) {
        auto client = SrtpSession::create(p.profile, DtlsRole::Client, material(p));
        auto server = SrtpSession::create(p.profile, DtlsRole::Server, material(p));
        ASSERT_TRUE(client && server);
        // Covers protect_rtp, with the server's sending keys being the ones the client reads with.
        auto packet = server->protect_rtp(rtp(1));
        ASSERT_TRUE(packet);
        auto plain = client->unprotect_rtp(*packet);
        ASSERT_TRUE(plain);
        EXPECT_EQ(Buffer(plain->begin(), plain->end()), rtp(1));
    }
}
