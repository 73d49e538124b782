#pragma once
// From an offer to the answer: which m-sections are taken, on which one
// transport (BUNDLE), with which codecs, and the answer's SDP text.

#include "vd_rtc/candidate.hpp"
#include "vd_rtc/config.hpp"
#include "vd_rtc/event.hpp"
#include "vd_rtc/media_sink.hpp"
#include "vd_rtc/offer.hpp"

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vd_rtc {

struct LocalDescription {
    std::string ice_ufrag;
    std::string ice_pwd;
    std::string fingerprint;  // "sha-256 AB:CD:..."
    std::vector<Candidate> candidates;
    std::uint64_t session_id = 0;
    std::string cname;
    std::uint32_t ssrc_seed = 0;  // our RTCP sender SSRCs start from it
};

struct SctpParameters {
    std::uint16_t remote_port = 5000;
    std::uint16_t local_port = 5000;
    std::uint64_t remote_max_message_size = 65536;  // 0: unlimited
};

// One m-section of the answer, in offer order.
struct AnswerSection {
    enum class Kind { Rejected, Video, Data };
    Kind kind = Kind::Rejected;
    // Rejected: the offered section's m-line, echoed with port 0, and its mid if it had one.
    std::string media;
    std::string protocol;
    std::vector<std::string> formats;
    std::optional<std::string> mid;  // taken sections always have one (the offer's, else the index)
    // Video.
    std::vector<VideoCodec> codecs;
    std::vector<bool> level_asymmetry;  // per codec
    bool nack = false;
    bool pli = false;
    bool receiving = false;  // a=recvonly when the host sends, else a=inactive
    bool rtcp_rsize = false;
    std::vector<std::uint8_t> mid_extensions;  // extmap ids of the mid header extension
    // Data.
    bool legacy_sctp = false;  // "DTLS/SCTP" with a=sctpmap
    std::uint16_t sctp_port = 5000;
};

// The answer as negotiation decided it; `write_answer` turns it into SDP.
struct AnswerDescription {
    std::uint64_t session_id = 0;
    std::optional<std::vector<std::string>> bundle;  // mids of the taken sections, when the offer bundles
    std::string ice_ufrag;
    std::string ice_pwd;
    std::string fingerprint;
    bool dtls_client = true;
    std::vector<Candidate> candidates;
    std::vector<AnswerSection> sections;
};

std::string write_answer(const AnswerDescription& answer);

struct Negotiated {
    AnswerDescription answer;
    std::string remote_ufrag;
    std::string remote_pwd;
    std::vector<Fingerprint> remote_fingerprints;
    bool dtls_client = true;
    bool ice_controlling = false;
    std::optional<SctpParameters> sctp;
    MediaSetup media;
    std::vector<MediaAdded> added;
    // Candidates of the transport's m-sections, in offer order.
    std::vector<Candidate> remote_candidates;
};

// The profile of an H.264 profile-level-id, as matching needs it (RFC 6184
// with the constrained profiles told apart by their constraint flags); nothing
// when it names no profile we know.
enum class H264Profile { ConstrainedBaseline, Baseline, Main, Extended, High, ConstrainedHigh };
std::optional<H264Profile> h264_profile(std::uint32_t profile_level_id);

inline constexpr std::string_view mid_extension_uri = "urn:ietf:params:rtp-hdrext:sdes:mid";

// Our largest incoming message, advertised as a=max-message-size.
inline constexpr std::uint64_t local_max_message_size = 262144;

std::expected<Negotiated, std::string> negotiate(const Offer& offer, const Config& config, const LocalDescription& local);

}  // namespace vd_rtc
