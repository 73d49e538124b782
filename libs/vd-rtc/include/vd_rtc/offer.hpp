#pragma once
// A remote offer as read from its SDP text: the raw lines kept, and what the
// answerer needs taken out of them (per m-section transport, codecs, SCTP
// parameters and candidates).

#include "vd_rtc/candidate.hpp"

#include <cstdint>
#include <expected>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vd_rtc {

enum class Setup { ActPass, Active, Passive };
enum class Direction { SendRecv, SendOnly, RecvOnly, Inactive };

struct Fingerprint {
    std::string algorithm;  // lower case: "sha-256", "sha-1", ...
    std::vector<std::uint8_t> digest;
};

// "a=rtpmap" with its "a=fmtp" and "a=rtcp-fb" lines.
struct OfferedFormat {
    std::uint8_t payload_type = 0;
    std::string encoding;  // as written ("H264", "rtx", "VP8"...)
    std::uint32_t clock_rate = 0;
    std::map<std::string, std::string> parameters;  // fmtp keys in lower case
    std::vector<std::string> feedback;              // "nack", "nack pli", "goog-remb"...
};

struct OfferedMedia {
    std::string kind;  // "video", "audio", "application", ...
    std::uint16_t port = 0;
    std::string protocol;              // as written
    std::vector<std::string> formats;  // the m-line's format list
    std::optional<std::string> mid;
    bool bundle_only = false;
    Direction direction = Direction::SendRecv;
    std::optional<std::string> ice_ufrag, ice_pwd;
    std::vector<Fingerprint> fingerprints;
    std::optional<Setup> setup;
    bool rtcp_mux = false;
    bool rtcp_rsize = false;
    std::vector<OfferedFormat> rtp_formats;
    std::vector<std::string> rtcp_fb_all;  // a=rtcp-fb:* lines, also copied into every format
    std::map<std::uint8_t, std::string> extensions;  // extmap id -> URI
    std::vector<std::uint32_t> ssrcs;
    std::vector<std::pair<std::uint32_t, std::uint32_t>> fid_groups;
    // Data channels: the current form ("UDP/DTLS/SCTP webrtc-datachannel" with a=sctp-port)
    // and the older one ("DTLS/SCTP 5000" with a=sctpmap).
    bool is_data_channel = false;
    std::optional<std::uint16_t> sctp_port;
    std::optional<std::uint64_t> max_message_size;  // 65536 when a data-channel section gives none
    std::vector<Candidate> candidates;
    bool end_of_candidates = false;
};

struct Offer {
    std::string text;
    std::string session_id;
    bool ice_lite = false;
    std::vector<std::vector<std::string>> bundle_groups;  // mids of each a=group:BUNDLE
    std::optional<std::string> ice_ufrag, ice_pwd;      // session level
    std::vector<Fingerprint> fingerprints;              // session level
    std::optional<Setup> setup;                         // session level
    std::vector<OfferedMedia> media;

    // Every candidate of every m-section, in order.
    std::vector<Candidate> candidates() const;
};

// Reads an offer. The error text says what is wrong and where, never echoing content at length.
std::expected<Offer, std::string> read_offer(std::string_view sdp);

}  // namespace vd_rtc
