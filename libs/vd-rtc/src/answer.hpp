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

struct Negotiated {
    std::string text;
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

// Our largest incoming message, advertised as a=max-message-size.
inline constexpr std::uint64_t local_max_message_size = 262144;

std::expected<Negotiated, std::string> negotiate(const Offer& offer, const Config& config, const LocalDescription& local);

}  // namespace vd_rtc
