// Video from a real sender: python3-aiortc as the host, encoding with libx264
// through PyAV and sending over SRTP on loopback, our peer answering from a
// UDP socket of its own. Every access unit the host encoded must come out
// byte for byte (the host logs a hash of each), also when the test drops a
// share of the host's RTP datagrams on their way in.
#include "vd_rtc/peer.hpp"

#include "../session_config.hpp"
#include "vd_rtc/media/rtp_packet.hpp"
#include "vd_testsupport/process.hpp"
#include "vd_testsupport/temp_dir.hpp"

#include <openssl/sha.h>

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <thread>

using namespace std::chrono_literals;
using vd_base::Clock;

namespace {

// Each test plays one whole session through run(), which starts the Python host, swaps offer and
// answer with it as files in a temporary directory, and then drives the peer from a single loop. A
// turn of that loop drains the peer's outputs, waits in poll, feeds in what the socket holds and
// passes on the time. Loss is made between socket and peer, so the host never learns of it
// directly. The host's log and the frames that came out meet in one Run, and the tests compare
// them as lists of hashes.
struct Unit {
    std::string hash;
    bool key;
};

// Until `sent` is true, `units` may be short just because the host is still encoding, so its
// length means nothing before then.
struct HostLog {
    std::vector<Unit> units;
    bool sent = false;
};

// Starts from the top of the file on every call, so it can be called again while the host is still
// writing; a file that does not exist yet gives an empty log.
HostLog read_log(const std::filesystem::path& file) {
    HostLog log;
    std::ifstream in(file);
    for (std::string line; std::getline(in, line);) {
        std::istringstream words(line);
        std::string kind, hash;
        int key = 0;
        words >> kind;
        if (kind == "sent") log.sent = true;
        // A line cut off before its key flag fails the extraction and is skipped; the next read of
        // the file picks it up whole.
        if (kind == "au" && words >> hash >> key) log.units.push_back({hash, key == 1});
    }
    return log;
}

// Lower-case hex, compared as text with the host's hashes: the byte 0xAF gives index 10, then 15,
// so "af".
std::string sha256(const std::vector<std::uint8_t>& bytes) {
    unsigned char digest[SHA256_DIGEST_LENGTH];
    SHA256(bytes.data(), bytes.size(), digest);
    static const char* hex = "0123456789abcdef";
    std::string out;
    for (auto d : digest) {
        out.push_back(hex[d >> 4]);
        out.push_back(hex[d & 15]);
    }
    return out;
}

std::string read_file(const std::filesystem::path& file) {
    std::ifstream in(file);
    return {std::istreambuf_iterator<char>(in), {}};
}

struct Received {
    std::string hash;
    bool contiguous;
};

// What one session leaves behind for the tests. If the setup fails it comes back with `host.sent`
// false, which stops a test at its first assertion.
struct Run {
    HostLog host;
    std::vector<Received> frames;
    std::size_t dropped = 0;
    // Sums over the InboundVideoStats events, whereas `rtt` keeps the latest value reported.
    std::uint64_t nack = 0, pli = 0;
    std::optional<vd_base::Duration> rtt;
    // Doubles as an index into `host.units`, which holds as long as no picture was lost before the
    // request.
    std::size_t frames_at_keyframe_request = 0;
    std::set<std::uint32_t> lossy_timestamps;  // of the pictures a dropped datagram belonged to
};

struct Loss {
    // Counts first transmissions, not retransmissions: 10 drops the 10th, the 20th and so on, 0
    // drops none.
    std::size_t every = 0;  // drop every n-th RTP datagram of the host's video
    bool retransmissions = false;  // and every retransmission
};

// `keyframe_at`: ask for a keyframe once this many access units have arrived.
Run run(std::size_t frames, Loss loss, std::optional<std::size_t> keyframe_at = {}) {
    // GoogleTest's ASSERT macros need a function returning void, so here an EXPECT reports the
    // failure and a separate return leaves.
    Run r;
    vd_testsupport::TempDir dir("vd-rtc-aiortc");
    auto host = vd_testsupport::Process::start(
        {"/usr/bin/python3", vd_testsupport::source_path("libs/vd-rtc/tests/media/aiortc_video_host.py").string(),
         dir.path().string(), std::to_string(frames)});

    const auto offer_file = dir.path() / "offer.sdp";
    for (auto until = Clock::now() + 20s; !std::filesystem::exists(offer_file) && Clock::now() < until;)
        std::this_thread::sleep_for(5ms);
    EXPECT_TRUE(std::filesystem::exists(offer_file)) << host.output();
    if (!std::filesystem::exists(offer_file)) return r;

    // Non-blocking, so that the receive loop below ends when the socket is empty instead of
    // hanging there.
    const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK, 0);
    sockaddr_in bind_to{};
    bind_to.sin_family = AF_INET;
    bind_to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    EXPECT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&bind_to), sizeof bind_to), 0);
    sockaddr_storage bound{};
    socklen_t bound_len = sizeof bound;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&bound), &bound_len);
    // The bind left the port at zero for the kernel to choose; the address read back is needed for
    // our candidate and as the destination of incoming datagrams.
    const auto local = *vd_net::SocketAddress::from_sockaddr(reinterpret_cast<sockaddr*>(&bound), bound_len);

    auto peer = vd_rtc::Peer::create(vd_rtc::testing::session_config(), Clock::now());
    EXPECT_TRUE(peer) << peer.error();
    if (!peer) return r;
    // Must come before accept(): the answer text is the one thing handed to the host, so a later
    // candidate would have no way to reach it.
    EXPECT_TRUE(peer->add_local_candidate(vd_rtc::Candidate::host(local)));
    auto offer = vd_rtc::Peer::read_offer(read_file(offer_file));
    EXPECT_TRUE(offer) << offer.error();
    if (!offer) return r;
    auto answer = peer->accept(*offer);
    EXPECT_TRUE(answer) << answer.error();
    if (!answer) return r;
    {
        std::ofstream out(dir.path() / "answer.tmp");
        out << *answer;
    }
    // The stream is closed by the block above, and a rename within one directory is atomic, so
    // answer.sdp appears complete or not at all.
    std::filesystem::rename(dir.path() / "answer.tmp", dir.path() / "answer.sdp");

    std::optional<std::string> video_mid;
    std::size_t media_datagrams = 0;
    bool requested = false;
    // A stalled session ends here and fails in the test's checks rather than running forever.
    const auto until = Clock::now() + 40s;
    auto next_log_read = Clock::now();
    auto last_progress = Clock::now();
    std::size_t frames_seen = 0;
    while (Clock::now() < until) {
        // At most 20 ms ahead, so the log is still looked at when the peer's next deadline is far
        // off.
        auto wake = Clock::now() + 20ms;
        for (;;) {
            auto out = peer->poll_output();
            EXPECT_TRUE(out) << out.error();
            if (!out) return r;
            if (auto* t = std::get_if<vd_rtc::Transmit>(&*out)) {
                sockaddr_storage to{};
                const auto length = t->destination.to_sockaddr(to);
                ::sendto(fd, t->contents.data(), t->contents.size(), 0, reinterpret_cast<sockaddr*>(&to), length);
            } else if (auto* d = std::get_if<vd_rtc::Deadline>(&*out)) {
                // A Deadline means the peer has nothing more to hand out for now, which is what
                // ends the drain.
                wake = std::min(wake, d->at);
                break;
            } else if (auto* e = std::get_if<vd_rtc::Event>(&*out)) {
                if (auto* added = std::get_if<vd_rtc::MediaAdded>(e)) {
                    if (added->kind == vd_rtc::MediaKind::Video) video_mid = added->mid;
                } else if (auto* m = std::get_if<vd_rtc::MediaData>(e)) {
                    r.frames.push_back({sha256(m->access_unit), m->contiguous});
                } else if (auto* s = std::get_if<vd_rtc::InboundVideoStats>(e)) {
                    r.nack += s->nack;
                    r.pli += s->pli;
                    if (s->rtt) r.rtt = s->rtt;
                }
            }
        }
        if (keyframe_at && !requested && video_mid && r.frames.size() >= *keyframe_at) {
            auto asked = peer->request_keyframe(*video_mid);
            EXPECT_TRUE(asked) << asked.error();
            requested = true;
            r.frames_at_keyframe_request = r.frames.size();
            // Back to the drain, so that whatever the request queued is sent before the loop
            // sleeps.
            continue;
        }
        if (Clock::now() >= next_log_read) {
            r.host = read_log(dir.path() / "host.log");
            if (r.frames.size() != frames_seen) {
                frames_seen = r.frames.size();
                last_progress = Clock::now();
            }
            // Done when all arrived, or, with pictures given up, once nothing more comes.
            if (r.host.sent && (r.frames.size() >= r.host.units.size() || Clock::now() - last_progress > 700ms)) break;
            next_log_read = Clock::now() + 50ms;
        }

        pollfd p{fd, POLLIN, 0};
        // A deadline already past gives a negative number, clamped to 0 so that poll returns at
        // once; -1 would make it wait without limit.
        const auto timeout = std::chrono::duration_cast<std::chrono::milliseconds>(wake - Clock::now()).count();
        ::poll(&p, 1, static_cast<int>(std::clamp<long>(timeout, 0, 20)));
        std::uint8_t buffer[2048];
        for (;;) {
            sockaddr_storage from{};
            socklen_t from_len = sizeof from;
            const auto n = ::recvfrom(fd, buffer, sizeof buffer, 0, reinterpret_cast<sockaddr*>(&from), &from_len);
            if (n <= 0) break;
            const std::span<const std::uint8_t> bytes(buffer, static_cast<std::size_t>(n));
            // RTCP is sorted as RTP too and needs its own test; it passes untouched, as do STUN
            // and DTLS.
            if (vd_rtc::classify_datagram(bytes) == vd_rtc::DatagramKind::Rtp && !vd_rtc::media::is_rtcp(bytes)) {
                auto header = vd_rtc::media::read_rtp(bytes);
                // The host's video payload types are odd, its retransmissions even (97/98, 99/100, 101/102).
                const bool retransmission = header && header->payload_type % 2 == 0;
                // The order of the conditions matters: `loss.every` is tested before it divides,
                // and the counter moves only for readable packets that are not retransmissions.
                if (header && !retransmission && loss.every && ++media_datagrams % loss.every == 0) {
                    ++r.dropped;
                    // The packets of a picture share a timestamp, so two drops in one picture make
                    // a single entry.
                    r.lossy_timestamps.insert(header->timestamp);
                    continue;
                }
                if (retransmission && loss.retransmissions) continue;
            }
            const auto source = *vd_net::SocketAddress::from_sockaddr(reinterpret_cast<sockaddr*>(&from), from_len);
            auto handled = peer->handle_input(Clock::now(), vd_rtc::Datagram{vd_rtc::Protocol::Udp, source, local, bytes});
            EXPECT_TRUE(handled) << handled.error();
        }
        // Called on every turn, due or not; the 20 ms cap on the wait keeps the peer's clock
        // moving on a silent socket.
        auto timed = peer->handle_timeout(Clock::now());
        EXPECT_TRUE(timed) << timed.error();
    }
    ::close(fd);
    // The loop's copy can be 50 ms old, or older than the time limit that ended it.
    r.host = read_log(dir.path() / "host.log");
    host.stop();
    return r;
}

// Both overloads give plain lists of hashes, so one comparison covers content, order and number.
std::vector<std::string> hashes(const std::vector<Unit>& units) {
    std::vector<std::string> out;
    for (const auto& u : units) out.push_back(u.hash);
    return out;
}

std::vector<std::string> hashes(const std::vector<Received>& frames) {
    std::vector<std::string> out;
    for (const auto& f : frames) out.push_back(f.hash);
    return out;
}

}  // namespace

TEST(AiortcVideo, EveryEncodedAccessUnitArrivesByteIdentical) {
    auto r = run(60, {});
    ASSERT_TRUE(r.host.sent);
    // Without this, two empty lists would compare equal and pass.
    ASSERT_EQ(r.host.units.size(), 60u);
    EXPECT_EQ(hashes(r.frames), hashes(r.host.units));
    for (const auto& f : r.frames) EXPECT_TRUE(f.contiguous);
}

TEST(AiortcVideo, NackAndRtxBringBackDroppedPackets) {
    auto r = run(60, {10, false});
    ASSERT_TRUE(r.host.sent);
    // With nothing dropped the rest would pass without having tested recovery.
    ASSERT_GT(r.dropped, 0u);
    EXPECT_EQ(hashes(r.frames), hashes(r.host.units));
    for (const auto& f : r.frames) EXPECT_TRUE(f.contiguous);
    EXPECT_GT(r.nack, 0u);
    ASSERT_TRUE(r.rtt);
    EXPECT_LT(*r.rtt, 200ms);
}

TEST(AiortcVideo, WithoutRetransmissionsLostPicturesAreGivenUpAndTheNextIsNotContiguous) {
    auto r = run(60, {10, true});
    ASSERT_TRUE(r.host.sent);
    ASSERT_FALSE(r.lossy_timestamps.empty());
    // What arrives is the host's units in order, byte for byte, less one per lossy picture;
    // a unit whose predecessor is missing says it is not contiguous.
    const auto sent = hashes(r.host.units);
    // `at` is the next unit expected. With A B C D sent and A C D received, C moves it from 1 to
    // 2, adds one to `missing` and must not be contiguous; D is found at once and must be.
    std::size_t at = 0, missing = 0;
    for (const auto& f : r.frames) {
        const auto before = at;
        while (at < sent.size() && sent[at] != f.hash) ++at;
        ASSERT_LT(at, sent.size()) << "an access unit the host never encoded, or out of order";
        missing += at - before;
        EXPECT_EQ(f.contiguous, at == before) << "unit " << at;
        ++at;
    }
    // The last lossy picture may be the last one sent: nothing after it shows the loss.
    EXPECT_GE(missing + 1, r.lossy_timestamps.size());
    // No more pictures may be missing than had a datagram dropped, so a loss must not take an
    // intact neighbour with it.
    EXPECT_LE(missing, r.lossy_timestamps.size());
    // The peer still has to ask, even though what comes back is thrown away.
    EXPECT_GT(r.nack, 0u);
}

TEST(AiortcVideo, AKeyframeRequestMakesTheHostSendAnIdrPicture) {
    auto r = run(60, {}, 20);
    ASSERT_TRUE(r.host.sent);
    EXPECT_EQ(hashes(r.frames), hashes(r.host.units));
    // Had the request never been made, the index would be 0 and the opening keyframe would satisfy
    // the search below.
    ASSERT_GE(r.frames_at_keyframe_request, 20u);
    // The first picture is a keyframe anyway; one more comes soon after the request.
    bool later_keyframe = false;
    // With 20 frames in at the request this looks at units 20 to 29, leaving the host some
    // pictures to react.
    for (std::size_t i = r.frames_at_keyframe_request; i < r.host.units.size() && i < r.frames_at_keyframe_request + 10; ++i)
        later_keyframe = later_keyframe || r.host.units[i].key;
    EXPECT_TRUE(later_keyframe);
    // One request must cost exactly one PLI, neither repeated nor joined by one the peer sends by
    // itself.
    EXPECT_EQ(r.pli, 1u);
}
