/*
 * Tests the path from an SDP offer to our answer: offer text goes through read_offer, the parsed
 * offer goes through negotiate with a session config and a local description, and write_answer
 * turns the result back into text. Some tests stop after one step to pin its error messages or
 * parsed fields, while others check both the negotiated struct and the written text. Most offers
 * are put together by offer_with from short fragments, and two tests take the offer of a TestHost.
 * The answers can be compared exactly because local_description uses fixed values, which return in
 * the expected strings. No state is shared between tests, so they can run in any order.
 */
#include "../src/answer.hpp"
#include "session_config.hpp"
#include "test_host.hpp"
#include "vd_rtc/offer.hpp"

#include <gtest/gtest.h>

#include <algorithm>

namespace vd_rtc {
namespace {

using testing::session_config;

// Splits SDP text into lines without their CRLF. The last line must end in CRLF too, because the
// next start is computed from the position of the terminator that was found.
std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> lines;
    std::size_t start = 0;
    while (start < text.size()) {
        auto end = text.find("\r\n", start);
        lines.push_back(text.substr(start, end - start));
        start = end + 2;
    }
    return lines;
}

// Compares whole lines, which a plain substring search would not do: "a=rtcp-fb:100 nack" would
// also be found inside "a=rtcp-fb:100 nack pli".
bool has_line(const std::string& text, const std::string& line) {
    auto lines = lines_of(text);
    return std::find(lines.begin(), lines.end(), line) != lines.end();
}

// The m-section of the answer that holds a line, as text.
std::string section(const std::string& text, std::size_t index) {
    // The index counts m-lines from 0 and must name a section that exists. Each search finds the
    // CRLF in front of an m-line, and adding 2 steps over it, so the position rests on the "m" and
    // the next search moves on to the following section. Session-level lines before the first
    // m-line are never part of the result.
    std::size_t at = 0;
    for (std::size_t i = 0; i <= index; ++i) at = text.find("\r\nm=", at) + 2;
    auto end = text.find("\r\nm=", at);
    // The extra 2 keeps the CRLF that ends the section's last line, so the result can be handed to
    // has_line. The last section has no m-line after it and runs to the end of the text.
    return text.substr(at, end == std::string::npos ? std::string::npos : end - at + 2);
}

LocalDescription local_description() {
    LocalDescription d;
    d.ice_ufrag = "ourufrag";
    d.ice_pwd = "ourpassword0123456789abc";
    d.fingerprint = "sha-256 AA:BB";
    d.candidates.push_back(Candidate::host(*vd_net::SocketAddress::parse("192.168.1.5:50000")));
    d.session_id = 42;
    d.cname = "cname";
    d.ssrc_seed = 7;
    return d;
}

// The ICE and DTLS lines an offer needs before negotiate accepts it. Each line ends in CRLF, so
// the block can be placed anywhere between two attributes of a section.
constexpr std::string_view transport = "a=ice-ufrag:uf\r\na=ice-pwd:pwpwpwpwpwpwpwpwpwpwpwpw\r\n"
                                       "a=fingerprint:sha-256 01:02:03\r\na=setup:actpass\r\n";

// Puts the fixed session header in front of the given m-sections. The session argument goes before
// the first m-line, where session-level attributes belong. The default bundles mids 0 and 1, so an
// offer with other mids passes its own group, and an empty string gives an offer without a group.
std::string offer_with(std::string_view sections, std::string_view session = "a=group:BUNDLE 0 1\r\n") {
    return fmt::format("v=0\r\no=- 99 2 IN IP4 127.0.0.1\r\ns=-\r\nt=0 0\r\n{}{}", session, sections);
}

TEST(Sdp, reads_the_offer_of_a_host) {
    testing::TestHost host({}, vd_base::Instant{});
    auto offer = read_offer(host.offer());
    ASSERT_TRUE(offer) << offer.error();
    EXPECT_EQ(offer->session_id, "1234");
    // The sizes are checked with ASSERT because the lines after them index into the vectors. A
    // failed EXPECT would carry on and read past the end.
    ASSERT_EQ(offer->bundle_groups.size(), 1u);
    EXPECT_EQ(offer->bundle_groups[0], (std::vector<std::string>{"0", "1", "2"}));
    ASSERT_EQ(offer->media.size(), 3u);
    const auto& video = offer->media[0];
    EXPECT_EQ(video.kind, "video");
    EXPECT_EQ(video.mid, "0");
    EXPECT_EQ(video.direction, Direction::SendOnly);
    EXPECT_TRUE(video.rtcp_mux);
    EXPECT_EQ(video.ice_ufrag, "hostufrag");
    ASSERT_EQ(video.fingerprints.size(), 1u);
    EXPECT_EQ(video.fingerprints[0].algorithm, "sha-256");
    // A SHA-256 digest is 32 bytes, so the colon-separated hex text has been decoded and not kept
    // as text.
    EXPECT_EQ(video.fingerprints[0].digest.size(), 32u);
    EXPECT_EQ(video.setup, Setup::ActPass);
    EXPECT_EQ(video.extensions.at(4), "urn:ietf:params:rtp-hdrext:sdes:mid");
    // The FID group pairs the SSRC of the video, 1111, with that of its retransmissions, 2222. The
    // plain SSRC list holds both.
    EXPECT_EQ(video.fid_groups, (std::vector<std::pair<std::uint32_t, std::uint32_t>>{{1111, 2222}}));
    EXPECT_EQ(video.ssrcs, (std::vector<std::uint32_t>{1111, 2222}));
    ASSERT_EQ(video.candidates.size(), 1u);
    EXPECT_EQ(video.candidates[0].socket_address(), vd_net::SocketAddress::parse("127.0.0.1:40000"));
    // Formats keep the order in which the offer lists them, so payload type 100 is found by
    // position here and not by its number.
    const auto& h264 = video.rtp_formats[2];
    EXPECT_EQ(h264.payload_type, 100);
    EXPECT_EQ(h264.encoding, "H264");
    EXPECT_EQ(h264.clock_rate, 90000u);
    EXPECT_EQ(h264.parameters.at("profile-level-id"), "640c34");
    EXPECT_EQ(h264.feedback, (std::vector<std::string>{"nack", "nack pli", "goog-remb"}));
    const auto& data = offer->media[2];
    EXPECT_TRUE(data.is_data_channel);
    EXPECT_EQ(data.sctp_port, 5000);
    EXPECT_EQ(data.max_message_size, 262144u);
}

// The current form names the port in a=sctp-port, while the legacy form has it in the m-line and
// in a=sctpmap. Without a=max-message-size the size is 65536, but an explicit 0 is kept as 0 and
// not replaced by the default. The protocol is matched without regard to case.
TEST(Sdp, reads_both_data_channel_forms_and_defaults_the_message_size) {
    struct Case {
        std::string name;
        std::string section;
        std::uint16_t port;
        std::uint64_t max_message;
    } cases[] = {
        {"current", "m=application 9 UDP/DTLS/SCTP webrtc-datachannel\r\na=mid:0\r\na=sctp-port:5001\r\n", 5001, 65536},
        {"capitals", "m=application 9 udp/dtls/sctp webrtc-datachannel\r\na=mid:0\r\na=sctp-port:5000\r\na=max-message-size:0\r\n", 5000, 0},
        {"legacy", "m=application 9 DTLS/SCTP 5002\r\na=mid:0\r\na=sctpmap:5002 webrtc-datachannel 1024\r\n", 5002, 65536},
    };
    for (const auto& c : cases) {
        // The empty session argument leaves out the BUNDLE group, since each of these offers has
        // one section.
        auto offer = read_offer(offer_with(c.section, ""));
        ASSERT_TRUE(offer) << c.name << ": " << offer.error();
        EXPECT_TRUE(offer->media[0].is_data_channel) << c.name;
        EXPECT_EQ(offer->media[0].sctp_port, c.port) << c.name;
        EXPECT_EQ(offer->media[0].max_message_size, c.max_message) << c.name;
    }
}

TEST(Sdp, refuses_text_that_is_not_sdp) {
    struct Case {
        std::string text;
        std::string error;
    } cases[] = {
        {"", "empty SDP text"},
        {"hello", "line 1: not an SDP line"},
        {"v=1\r\n", "line 1: an SDP text begins with \"v=0\""},
        {"v=0\r\ns=-\r\n", "the offer has no m-line"},
        {"v=0\r\nm=video x UDP/TLS/RTP/SAVPF 96\r\n", "line 2: bad port in the m-line"},
        {"v=0\r\nm=video 9 UDP/TLS/RTP/SAVPF\r\n", "line 2: an m-line needs a media type, port, protocol and format"},
        {"v=0\r\nm=video 9 RTP/SAVPF 96\r\na=rtpmap:300 H264/90000\r\n", "line 3: bad a=rtpmap"},
        {"v=0\r\nm=video 9 RTP/SAVPF 96\r\na=fingerprint:sha-256 0G:11\r\n", "line 3: bad fingerprint digest"},
        {"v=0\r\nm=video 9 RTP/SAVPF 96\r\na=setup:holdconn\r\n", "line 3: unknown a=setup value"},
        {"v=0\r\nm=video 9 RTP/SAVPF 96\r\nno equals sign\r\n", "line 3: not an SDP line"},
    };
    for (const auto& c : cases) {
        auto offer = read_offer(c.text);
        ASSERT_FALSE(offer) << c.text;
        EXPECT_EQ(offer.error(), c.error) << c.text;
    }
}

// The "a=" prefix is optional, and the transport keeps the case it was written in. The address
// stays text, so a .local name and an IPv6 address are accepted as they are. Refused are an
// unknown type, a port above 65535, a line that ends before its type, and a trailing extension
// name without a value.
TEST(Sdp, reads_candidates_as_rfc8839_writes_them) {
    struct Case {
        std::string text;
        bool ok;
        CandidateKind kind;
        std::string address;
        std::string transport;
    } cases[] = {
        {"candidate:1 1 udp 2130706431 192.168.1.20 50000 typ host generation 0", true, CandidateKind::Host, "192.168.1.20", "udp"},
        {"a=candidate:2 1 UDP 1694498815 203.0.113.7 3478 typ srflx raddr 10.0.0.2 rport 50000", true,
         CandidateKind::ServerReflexive, "203.0.113.7", "UDP"},
        {"candidate:3 1 udp 16777215 198.51.100.1 60000 typ relay raddr 0.0.0.0 rport 0", true, CandidateKind::Relayed,
         "198.51.100.1", "udp"},
        {"candidate:4 1 tcp 1518280447 192.168.1.20 9 typ host tcptype active", true, CandidateKind::Host, "192.168.1.20", "tcp"},
        {"candidate:5 1 udp 2113937151 0b5c1c3e-7d0f.local 54321 typ host", true, CandidateKind::Host, "0b5c1c3e-7d0f.local", "udp"},
        {"candidate:6 1 udp 1 ::1 5000 typ host", true, CandidateKind::Host, "::1", "udp"},
        {"candidate:7 1 udp 2130706431 192.168.1.20 50000 typ nat", false, {}, {}, {}},
        {"candidate:8 1 udp 2130706431 192.168.1.20 70000 typ host", false, {}, {}, {}},
        {"candidate:9 1 udp 2130706431 192.168.1.20", false, {}, {}, {}},
        {"candidate:10 1 udp 2130706431 192.168.1.20 1 typ host generation", false, {}, {}, {}},
    };
    for (const auto& c : cases) {
        auto candidate = Candidate::parse(c.text);
        ASSERT_EQ(candidate.has_value(), c.ok) << c.text;
        // Rows that must fail leave the remaining fields empty, and there is no candidate to
        // compare them with.
        if (!c.ok) continue;
        EXPECT_EQ(candidate->kind, c.kind) << c.text;
        EXPECT_EQ(candidate->address, c.address) << c.text;
        EXPECT_EQ(candidate->transport, c.transport) << c.text;
        // What we write reads back the same.
        auto again = Candidate::parse(candidate->to_string());
        // Compares two written forms and not the input, because to_string need not repeat the
        // original text exactly.
        ASSERT_TRUE(again) << c.text;
        EXPECT_EQ(again->to_string(), candidate->to_string());
    }
    auto relay = Candidate::relayed(*vd_net::SocketAddress::parse("198.51.100.1:60000"), *vd_net::SocketAddress::parse("192.168.1.5:50000"));
    // Cuts off everything before the first space, so the foundation is left open and the rest is
    // pinned. The priority follows the ICE formula with type preference 0 for a relay: 65535 * 256
    // + 255 = 16777215.
    EXPECT_EQ(relay.to_string().substr(relay.to_string().find(' ')),
              " 1 udp 16777215 198.51.100.1 60000 typ relay raddr 192.168.1.5 rport 50000");
    // A host candidate has type preference 126: 126 * 16777216 + 65535 * 256 + 255 = 2130706431.
    EXPECT_EQ(Candidate::host(*vd_net::SocketAddress::parse("192.168.1.5:50000")).priority, 2130706431u);
}

// Follows one complete offer through to the answer text and then to the negotiated settings. The
// two must agree, as the text is what the host acts on and the settings are what our side works
// with.
TEST(Sdp, answers_a_host_offer_with_its_payload_types_and_our_profiles) {
    testing::TestHost host({}, vd_base::Instant{});
    auto offer = read_offer(host.offer());
    ASSERT_TRUE(offer);
    auto n = negotiate(*offer, session_config(), local_description());
    ASSERT_TRUE(n) << n.error();
    using K = AnswerSection::Kind;
    // The answer has one section for each offered one, in the same order. The audio is therefore
    // rejected in place and not dropped, and only its mid is missing from the bundle.
    ASSERT_EQ(n->answer.sections.size(), 3u);
    EXPECT_EQ(n->answer.sections[0].kind, K::Video);
    EXPECT_EQ(n->answer.sections[1].kind, K::Rejected);
    EXPECT_EQ(n->answer.sections[2].kind, K::Data);
    EXPECT_EQ(n->answer.bundle, (std::vector<std::string>{"0", "2"}));
    const auto text = write_answer(n->answer);
    EXPECT_TRUE(text.starts_with("v=0\r\no=- 42 2 IN IP4 127.0.0.1\r\ns=-\r\nt=0 0\r\n")) << text;
    EXPECT_TRUE(has_line(text, "a=group:BUNDLE 0 2")) << text;

    auto video = section(text, 0);
    // The payload types are the host's own numbers: three H.264 formats, each followed by its
    // retransmission format.
    EXPECT_TRUE(video.starts_with("m=video 50000 UDP/TLS/RTP/SAVPF 100 101 102 103 104 105\r\n")) << video;
    // Several of these lines mirror the offer: sendonly is answered with recvonly, and actpass
    // with active.
    for (auto line : {"c=IN IP4 192.168.1.5", "a=mid:0", "a=recvonly", "a=rtcp-mux", "a=rtcp-rsize", "a=setup:active",
                      "a=ice-ufrag:ourufrag", "a=ice-pwd:ourpassword0123456789abc", "a=fingerprint:sha-256 AA:BB",
                      "a=extmap:4 urn:ietf:params:rtp-hdrext:sdes:mid", "a=rtpmap:100 H264/90000",
                      "a=fmtp:100 level-asymmetry-allowed=1;packetization-mode=1;profile-level-id=640c34",
                      "a=rtpmap:101 rtx/90000", "a=fmtp:101 apt=100",
                      "a=fmtp:102 level-asymmetry-allowed=1;packetization-mode=1;profile-level-id=42e034",
                      "a=fmtp:104 level-asymmetry-allowed=1;packetization-mode=1;profile-level-id=4d0034",
                      "a=rtcp-fb:100 nack", "a=rtcp-fb:100 nack pli",
                      "a=candidate:" /* prefix checked below */}) {
        // Candidate lines go on after this prefix, so has_line could not match it. The search
        // further down covers it.
        if (std::string_view{line} == "a=candidate:") continue;
        EXPECT_TRUE(has_line(video, line)) << line << "\n" << video;
    }
    EXPECT_EQ(video.find("VP8"), std::string::npos);
    // The host offers goog-remb for payload type 100, but the answer must not promise feedback
    // that was not agreed on.
    EXPECT_EQ(video.find("goog-remb"), std::string::npos);
    EXPECT_NE(video.find("a=candidate:"), std::string::npos);

    auto audio = section(text, 1);
    // Port 0 marks the section as rejected. The m-line still needs a format, so it repeats the
    // offered 111 without describing it in an rtpmap.
    EXPECT_TRUE(audio.starts_with("m=audio 0 UDP/TLS/RTP/SAVPF 111\r\n")) << audio;
    EXPECT_TRUE(has_line(audio, "a=mid:1"));
    EXPECT_EQ(audio.find("rtpmap"), std::string::npos);

    auto data = section(text, 2);
    EXPECT_TRUE(data.starts_with("m=application 50000 UDP/DTLS/SCTP webrtc-datachannel\r\n")) << data;
    EXPECT_TRUE(has_line(data, "a=sctp-port:5000"));
    EXPECT_TRUE(has_line(data, "a=max-message-size:262144"));
    EXPECT_TRUE(has_line(data, "a=mid:2"));

    EXPECT_TRUE(n->dtls_client);
    // The host made the offer and takes the controlling role in ICE, which leaves us the
    // controlled one.
    EXPECT_FALSE(n->ice_controlling);
    EXPECT_EQ(n->remote_ufrag, "hostufrag");
    ASSERT_EQ(n->media.video.size(), 1u);
    const auto& setup = n->media.video[0];
    EXPECT_EQ(setup.mid, "0");
    EXPECT_EQ(setup.mid_extension, 4);
    EXPECT_EQ(setup.codecs.size(), 3u);
    // Payload type 101 belongs to 100 because its fmtp line says apt=100.
    EXPECT_EQ(setup.codecs[0].rtx_payload_type, 101);
    EXPECT_EQ(setup.remote_rtx_ssrcs.size(), 1u);
    EXPECT_TRUE(setup.nack && setup.pli && setup.rtcp_reduced_size);
    EXPECT_EQ(setup.local_ssrc, 7u);
    ASSERT_EQ(n->added.size(), 1u);
    EXPECT_EQ(n->added[0].kind, MediaKind::Video);
    EXPECT_EQ(n->sctp->remote_max_message_size, 262144u);
}

// A format is taken when its profile and packetization mode fit, whatever its level or payload
// type. An offer of 42e01f is answered with 42e034: same profile, but our level in the last byte.
// An fmtp line without packetization-mode counts as mode 0 and is refused. The encoding name "RTX"
// matches in capitals, and payload types as low as 35 work.
TEST(Sdp, matches_h264_by_profile_and_packetization_mode) {
    struct Case {
        std::string name;
        std::string formats;  // the m-line's list
        std::string rtpmaps;
        std::string expect_mline;  // empty: the video is rejected
        std::string expect_fmtp;
    } cases[] = {
        {"constrained baseline of another level, other numbers", "98 99",
         "a=rtpmap:98 H264/90000\r\na=fmtp:98 packetization-mode=1;profile-level-id=42e01f\r\n"
         "a=rtpmap:99 RTX/90000\r\na=fmtp:99 apt=98\r\n",
         "98 99", "a=fmtp:98 level-asymmetry-allowed=1;packetization-mode=1;profile-level-id=42e034"},
        {"baseline is not constrained baseline", "98", "a=rtpmap:98 H264/90000\r\na=fmtp:98 packetization-mode=1;profile-level-id=42001f\r\n", "", ""},
        {"packetization-mode 0 only", "98", "a=rtpmap:98 H264/90000\r\na=fmtp:98 profile-level-id=42e01f\r\n", "", ""},
        {"main with rtx on a low number", "35 36",
         "a=rtpmap:35 H264/90000\r\na=fmtp:35 packetization-mode=1;profile-level-id=4d001f\r\n"
         "a=rtpmap:36 rtx/90000\r\na=fmtp:36 apt=35\r\n",
         "35 36", "a=fmtp:35 level-asymmetry-allowed=1;packetization-mode=1;profile-level-id=4d0034"},
        {"VP8 only", "96", "a=rtpmap:96 VP8/90000\r\n", "", ""},
    };
    for (const auto& c : cases) {
        // The data section is there so that negotiate still succeeds when the video is rejected.
        // The transport lines stand only in the video section, so these rows also show that a
        // rejected first section still supplies the ICE credentials and the fingerprint for the
        // bundle.
        auto sdp = offer_with(fmt::format("m=video 9 UDP/TLS/RTP/SAVPF {}\r\n{}a=mid:0\r\na=rtcp-mux\r\n{}"
                                          "m=application 9 UDP/DTLS/SCTP webrtc-datachannel\r\na=mid:1\r\na=sctp-port:5000\r\n",
                                          c.formats, transport, c.rtpmaps));
        auto offer = read_offer(sdp);
        ASSERT_TRUE(offer) << c.name << ": " << offer.error();
        auto n = negotiate(*offer, session_config(), local_description());
        ASSERT_TRUE(n) << c.name << ": " << n.error();
        auto video = section(write_answer(n->answer), 0);
        if (c.expect_mline.empty()) {
            EXPECT_TRUE(video.starts_with("m=video 0 ")) << c.name << "\n" << video;
            // With the video rejected, the group holds only the mid of the data section.
            EXPECT_TRUE(has_line(write_answer(n->answer), "a=group:BUNDLE 1")) << c.name;
            EXPECT_TRUE(n->media.video.empty());
        } else {
            EXPECT_TRUE(video.starts_with("m=video 50000 UDP/TLS/RTP/SAVPF " + c.expect_mline + "\r\n")) << c.name << "\n" << video;
            EXPECT_TRUE(has_line(video, c.expect_fmtp)) << c.name << "\n" << video;
        }
    }
}

// Port 0 normally means that a section is turned off, but with a=bundle-only it asks to be carried
// on the transport of the group. The video must therefore be accepted and answered with our real
// port.
TEST(Sdp, takes_bundle_only_sections_and_the_transport_of_the_tagged_one) {
    // Transport attributes only on the first m-section, the second is port 0 with a=bundle-only.
    auto sdp = offer_with(fmt::format("m=application 9 UDP/DTLS/SCTP webrtc-datachannel\r\n{}a=mid:d\r\na=sctp-port:5000\r\n"
                                      "a=candidate:1 1 udp 2130706431 10.0.0.9 4000 typ host\r\n"
                                      "m=video 0 UDP/TLS/RTP/SAVPF 102\r\na=bundle-only\r\na=mid:v\r\na=rtcp-mux\r\na=sendonly\r\n"
                                      "a=rtpmap:102 H264/90000\r\na=fmtp:102 packetization-mode=1;profile-level-id=42e01f\r\n",
                                      transport),
                          "a=group:BUNDLE d v\r\n");
    auto offer = read_offer(sdp);
    ASSERT_TRUE(offer) << offer.error();
    auto n = negotiate(*offer, session_config(), local_description());
    ASSERT_TRUE(n) << n.error();
    EXPECT_TRUE(has_line(write_answer(n->answer), "a=group:BUNDLE d v")) << write_answer(n->answer);
    EXPECT_TRUE(section(write_answer(n->answer), 1).starts_with("m=video 50000 UDP/TLS/RTP/SAVPF 102\r\n")) << write_answer(n->answer);
    // Both the credentials and the one candidate come from section d, the first mid in the group.
    // The video section has neither.
    EXPECT_EQ(n->remote_ufrag, "uf");
    ASSERT_EQ(n->remote_candidates.size(), 1u);
    ASSERT_EQ(n->media.video.size(), 1u);
    EXPECT_EQ(n->media.video[0].mid, "v");
}

// The active side starts the DTLS handshake and so is the client. When the offer leaves the choice
// open or is passive, we become active. When it is active or has no a=setup at all, we stay
// passive and wait for its handshake.
TEST(Sdp, answers_the_setup_the_offer_leaves_us) {
    struct Case {
        std::string setup;
        bool client;
        std::string answer;
    } cases[] = {{"a=setup:actpass\r\n", true, "a=setup:active"},
                 {"a=setup:passive\r\n", true, "a=setup:active"},
                 {"a=setup:active\r\n", false, "a=setup:passive"},
                 {"", false, "a=setup:passive"}};
    for (const auto& c : cases) {
        auto sdp = offer_with(fmt::format("m=application 9 UDP/DTLS/SCTP webrtc-datachannel\r\na=ice-ufrag:uf\r\na=ice-pwd:pw\r\n"
                                          "a=fingerprint:sha-256 01:02\r\n{}a=mid:0\r\na=sctp-port:5000\r\n",
                                          c.setup),
                              "a=group:BUNDLE 0\r\n");
        auto n = negotiate(*read_offer(sdp), session_config(), local_description());
        ASSERT_TRUE(n) << n.error();
        EXPECT_EQ(n->dtls_client, c.client) << c.setup;
        EXPECT_TRUE(has_line(write_answer(n->answer), c.answer)) << c.setup;
    }
}

// Each offer lacks one thing: ICE credentials, a fingerprint, or a section we can accept. The
// audio offer has complete transport lines, so it fails on its media alone.
TEST(Sdp, refuses_offers_that_cannot_be_answered) {
    struct Case {
        std::string sdp;
        std::string error;
    } cases[] = {
        {offer_with("m=application 9 UDP/DTLS/SCTP webrtc-datachannel\r\na=mid:0\r\na=fingerprint:sha-256 01:02\r\n", ""),
         "the offer has no ICE credentials"},
        {offer_with("m=application 9 UDP/DTLS/SCTP webrtc-datachannel\r\na=mid:0\r\na=ice-ufrag:u\r\na=ice-pwd:p\r\n", ""),
         "the offer has no DTLS fingerprint"},
        {offer_with(fmt::format("m=audio 9 UDP/TLS/RTP/SAVPF 111\r\n{}a=mid:0\r\na=rtcp-mux\r\na=rtpmap:111 opus/48000/2\r\n", transport),
                    ""),
         "the offer has neither H.264 video nor data channels that can be answered"},
    };
    for (const auto& c : cases) {
        auto offer = read_offer(c.sdp);
        // The offers must parse, which shows that the refusal comes from negotiate and not from
        // read_offer.
        ASSERT_TRUE(offer) << offer.error();
        auto n = negotiate(*offer, session_config(), local_description());
        ASSERT_FALSE(n);
        EXPECT_EQ(n.error(), c.error);
    }
}

// The id holds the profile in its top byte, the constraint flags in the middle and the level in
// the last. 0x42e01f and 0x42001f differ only in the flags and give different profiles, while
// 0x42e01f and 0x42e034 differ only in level and give the same one. The flags can also turn a Main
// id, 0x4de01f, into constrained baseline. An unsupported profile gives nullopt.
TEST(Sdp, h264_profiles_follow_the_constraint_flags) {
    struct Case {
        std::uint32_t id;
        std::optional<H264Profile> profile;
    } cases[] = {{0x42e01f, H264Profile::ConstrainedBaseline}, {0x42e034, H264Profile::ConstrainedBaseline},
                 {0x4de01f, H264Profile::ConstrainedBaseline}, {0x42001f, H264Profile::Baseline},
                 {0x4d001f, H264Profile::Main},                {0x4d0034, H264Profile::Main},
                 {0x640c34, H264Profile::ConstrainedHigh},     {0x64001f, H264Profile::High},
                 {0x6e001f, std::nullopt}};
    // Prints the id of a failed row in hex, so it can be found in the table.
    for (const auto& c : cases) EXPECT_EQ(h264_profile(c.id), c.profile) << std::hex << c.id;
}

}  // namespace
}  // namespace vd_rtc
