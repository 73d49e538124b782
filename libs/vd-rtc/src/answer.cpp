/*
 * Works out the answer to an offer: which m-sections to take, whose transport parameters to use,
 * and what the answer and the peer's media and SCTP sides need. negotiate first marks each section
 * as video, data or rejected, then reads ICE and DTLS parameters from one section, and last walks
 * the offer again to fill one answer section per offered one. H.264 formats are matched by profile
 * through h264_profile, for the offer's ids and the configured ones alike. Failures come back as
 * text, and everything else in the returned Negotiated.
 */
#include "answer.hpp"

#include "text.hpp"

#include <fmt/format.h>

#include <algorithm>

namespace vd_rtc {

namespace {

// A row matches when profile_idc is equal and the constraint byte, cut down by mask, equals value.
// Bits that are zero in mask are the x positions in the row comments.
struct ProfilePattern {
    std::uint8_t profile_idc;
    std::uint8_t mask;
    std::uint8_t value;
    H264Profile profile;
};

// Constraint-flag patterns of the profiles (constraint_set0..5 and two reserved bits).
constexpr ProfilePattern profile_patterns[] = {
    {0x42, 0x4f, 0x40, H264Profile::ConstrainedBaseline},  // x1xx0000
    {0x4d, 0x8f, 0x80, H264Profile::ConstrainedBaseline},  // 1xxx0000
    {0x58, 0xcf, 0xc0, H264Profile::ConstrainedBaseline},  // 11xx0000
    {0x42, 0x4f, 0x00, H264Profile::Baseline},             // x0xx0000
    {0x58, 0xcf, 0x80, H264Profile::Baseline},             // 10xx0000
    {0x4d, 0xaf, 0x00, H264Profile::Main},                 // 0x0x0000
    {0x58, 0xcf, 0x00, H264Profile::Extended},             // 00xx0000
    {0x64, 0xff, 0x00, H264Profile::High},                 // 00000000
    {0x64, 0xff, 0x0c, H264Profile::ConstrainedHigh},      // 00001100
};

bool is_h264(const OfferedFormat& f) { return text::upper(f.encoding) == "H264" && f.clock_rate == 90000; }
bool is_rtx(const OfferedFormat& f) { return text::lower(f.encoding) == "rtx"; }

// Reads the six hex digits as one number, so "42e01f" gives 0x42e01f. A wrong length or a bad
// digit gives 0, which fits no profile row, so plan_video skips the format.
std::uint32_t offered_profile_level_id(const OfferedFormat& f) {
    auto it = f.parameters.find("profile-level-id");
    // RFC 6184: absent means Baseline, level 1.0.
    if (it == f.parameters.end()) return 0x42000a;
    std::uint32_t value = 0;
    if (it->second.size() != 6) return 0;
    for (char c : it->second) {
        int v = text::hex_value(c);
        if (v < 0) return 0;
        value = value * 16 + static_cast<std::uint32_t>(v);
    }
    return value;
}

// An absent packetization-mode counts as mode 0.
bool offered_mode_1(const OfferedFormat& f) {
    auto it = f.parameters.find("packetization-mode");
    return it != f.parameters.end() && it->second == "1";
}

// Compares the whole text, so "nack pli" alone does not count as "nack".
bool has_feedback(const OfferedFormat& f, std::string_view what) {
    return std::find(f.feedback.begin(), f.feedback.end(), what) != f.feedback.end();
}

// plan_video fills only the codecs and feedback flags of setup; negotiate adds the mid, SSRCs and
// header extension id later.
struct VideoPlan {
    VideoSetup setup;
    std::vector<std::uint8_t> payload_types;  // for the m-line, offer order
};

// H.264 formats of the offer that match a configured one by profile and
// packetization-mode, each configured format taken at most once.
std::optional<VideoPlan> plan_video(const OfferedMedia& m, const Config& config) {
    VideoPlan plan;
    // With a single configured format of some profile and mode, and payload types 102 and 125 both
    // offering it, 102 is taken and 125 finds the entry used.
    std::vector<bool> used(config.h264.size(), false);
    for (const auto& offered : m.rtp_formats) {
        if (!is_h264(offered)) continue;
        // A format described by a=rtpmap but not listed on the m-line is not really on offer.
        if (std::find(m.formats.begin(), m.formats.end(), std::to_string(offered.payload_type)) == m.formats.end()) continue;
        auto profile = h264_profile(offered_profile_level_id(offered));
        if (!profile) continue;
        for (std::size_t i = 0; i < config.h264.size(); ++i) {
            const auto& ours = config.h264[i];
            // Profiles are compared, not levels: 0x42e01f and 0x42e034 match. A configured id of
            // no known profile gives an empty optional, which never equals the offered profile
            // here.
            if (used[i] || h264_profile(ours.profile_level_id) != profile ||
                ours.packetization_mode_1 != offered_mode_1(offered))
                continue;
            used[i] = true;
            // The payload type is the offer's, while the profile and level are our configured
            // ones.
            VideoCodec codec{offered.payload_type, std::nullopt, ours.profile_level_id, ours.packetization_mode_1};
            // Our rtx payload type only switches retransmission on; the number used is that of the
            // offered rtx format whose apt names this payload type.
            if (ours.rtx_payload_type) {
                for (const auto& rtx : m.rtp_formats) {
                    auto apt = rtx.parameters.find("apt");
                    if (is_rtx(rtx) && apt != rtx.parameters.end() && apt->second == std::to_string(offered.payload_type)) {
                        codec.rtx_payload_type = rtx.payload_type;
                        break;
                    }
                }
            }
            plan.setup.codecs.push_back(codec);
            // The flags cover the whole section, so one taken format with the feedback is enough
            // to set them.
            plan.setup.nack = plan.setup.nack || has_feedback(offered, "nack");
            plan.setup.pli = plan.setup.pli || has_feedback(offered, "nack pli");
            break;
        }
    }
    if (plan.setup.codecs.empty()) return std::nullopt;
    return plan;
}

}  // namespace

// The top byte is profile_idc, the middle one the constraint flags, and the low one, the level, is
// ignored. For 0x42e01f, 0xe0 & 0x4f is 0x40, which is ConstrainedBaseline; 0x42000a gives 0x00,
// which is Baseline. No two rows match the same id, so their order does not matter.
std::optional<H264Profile> h264_profile(std::uint32_t profile_level_id) {
    auto idc = static_cast<std::uint8_t>(profile_level_id >> 16);
    auto constraints = static_cast<std::uint8_t>(profile_level_id >> 8);
    for (const auto& p : profile_patterns)
        if (p.profile_idc == idc && (constraints & p.mask) == p.value) return p.profile;
    return std::nullopt;
}

std::expected<Negotiated, std::string> negotiate(const Offer& offer, const Config& config, const LocalDescription& local) {
    // One transport for everything: the first BUNDLE group, or without one the first usable m-section.
    const std::vector<std::string>* bundle = offer.bundle_groups.empty() ? nullptr : &offer.bundle_groups.front();
    auto in_bundle = [&](const OfferedMedia& m) {
        return bundle && m.mid && std::find(bundle->begin(), bundle->end(), *m.mid) != bundle->end();
    };

    enum class Take { Reject, Video, Data };
    std::vector<Take> take(offer.media.size(), Take::Reject);
    std::vector<std::optional<VideoPlan>> video(offer.media.size());
    bool have_data = false;
    std::optional<std::size_t> transport;
    for (std::size_t i = 0; i < offer.media.size(); ++i) {
        const auto& m = offer.media[i];
        // Port 0 normally means a refused section, but a bundle-only one carries it too and
        // borrows the group's transport.
        bool usable = m.port != 0 || (m.bundle_only && in_bundle(m));
        if (!usable) continue;
        // With a group, sections outside it are rejected. Without one, the first section taken
        // shuts out the rest: video followed by data channels gets video only.
        if (bundle ? !in_bundle(m) : transport.has_value()) continue;
        // The search also accepts longer names such as "UDP/TLS/RTP/SAVPF". rtcp-mux is required
        // because RTP and RTCP have just one transport to share.
        if (m.kind == "video" && text::upper(m.protocol).find("RTP/SAVP") != std::string::npos && m.rtcp_mux) {
            video[i] = plan_video(m, config);
            if (video[i]) take[i] = Take::Video;
        } else if (m.kind == "application" && m.is_data_channel && !have_data) {
            have_data = true;
            take[i] = Take::Data;
        }
        if (take[i] != Take::Reject && !transport) transport = i;
    }
    if (!transport) return std::unexpected("the offer has neither H.264 video nor data channels that can be answered");

    // The transport parameters come from the BUNDLE-tagged m-section (the first of the group), else the first taken.
    const OfferedMedia* tagged = &offer.media[*transport];
    // The tagged section counts even when it was itself rejected, as with audio placed first in
    // the group.
    if (bundle && !bundle->empty()) {
        for (const auto& m : offer.media)
            if (m.mid == bundle->front()) tagged = &m;
    }
    Negotiated result;
    // Values in the section win over session-level ones.
    auto ufrag = tagged->ice_ufrag ? tagged->ice_ufrag : offer.ice_ufrag;
    auto pwd = tagged->ice_pwd ? tagged->ice_pwd : offer.ice_pwd;
    if (!ufrag || !pwd || ufrag->empty() || pwd->empty()) return std::unexpected("the offer has no ICE credentials");
    result.remote_ufrag = *ufrag;
    result.remote_pwd = *pwd;
    result.remote_fingerprints = tagged->fingerprints.empty() ? offer.fingerprints : tagged->fingerprints;
    if (result.remote_fingerprints.empty()) return std::unexpected("the offer has no DTLS fingerprint");
    // RFC 4145: an offer without a=setup is active.
    auto setup = tagged->setup ? tagged->setup : offer.setup;
    // Only an active host makes us the DTLS server; for actpass and passive we start the handshake
    // as client.
    result.dtls_client = setup.value_or(Setup::Active) != Setup::Active;
    result.ice_controlling = offer.ice_lite;

    auto& answer = result.answer;
    answer.session_id = local.session_id;
    answer.ice_ufrag = local.ice_ufrag;
    answer.ice_pwd = local.ice_pwd;
    answer.fingerprint = local.fingerprint;
    answer.dtls_client = result.dtls_client;
    answer.candidates = local.candidates;
    // Rejected sections must stay out of the answered group.
    if (bundle) {
        answer.bundle.emplace();
        for (std::size_t i = 0; i < offer.media.size(); ++i)
            if (take[i] != Take::Reject && offer.media[i].mid) answer.bundle->push_back(*offer.media[i].mid);
    }

    std::uint32_t next_ssrc = local.ssrc_seed;
    // SDP pairs answer and offer sections by position, so rejected ones need an entry too.
    for (std::size_t i = 0; i < offer.media.size(); ++i) {
        const auto& m = offer.media[i];
        auto& section = answer.sections.emplace_back();
        section.media = m.kind;
        section.protocol = m.protocol;
        if (take[i] == Take::Reject) {
            section.formats = m.formats;
            section.mid = m.mid;
            continue;
        }
        for (const auto& c : m.candidates) result.remote_candidates.push_back(c);
        // A section without a mid, possible only when there is no group, gets its index as one,
        // such as "0".
        std::string mid = m.mid.value_or(std::to_string(i));
        section.mid = mid;
        if (take[i] == Take::Data) {
            section.kind = AnswerSection::Kind::Data;
            section.legacy_sctp = text::upper(m.protocol) == "DTLS/SCTP";
            SctpParameters sctp;
            // The same port number serves both ends. The defaults apply only to absent values, so
            // an explicit maximum size of 0 is kept.
            sctp.remote_port = m.sctp_port.value_or(5000);
            sctp.local_port = sctp.remote_port;
            sctp.remote_max_message_size = m.max_message_size.value_or(65536);
            result.sctp = sctp;
            section.sctp_port = sctp.local_port;
            continue;
        }
        section.kind = AnswerSection::Kind::Video;
        // A reference into the plan, which is present whenever take[i] is Video. The copy into
        // result.media below must come after all its fields are set.
        auto& setup_of = video[i]->setup;
        setup_of.mid = mid;
        setup_of.remote_ssrcs = m.ssrcs;
        setup_of.remote_rtx_ssrcs = m.fid_groups;
        setup_of.local_ssrc = next_ssrc++;
        setup_of.rtcp_reduced_size = m.rtcp_rsize;
        // If two ids map to the mid URI, say 3 and 9, the answer lists both and the receiver setup
        // keeps 9, the last in map order.
        for (const auto& [id, uri] : m.extensions) {
            if (uri == mid_extension_uri) {
                section.mid_extensions.push_back(id);
                setup_of.mid_extension = id;
            }
        }
        section.codecs = setup_of.codecs;
        // Runs parallel to section.codecs: entry n belongs to codec n.
        for (const auto& c : setup_of.codecs)
            section.level_asymmetry.push_back(std::any_of(config.h264.begin(), config.h264.end(), [&](const H264Format& f) {
                return f.profile_level_id == c.profile_level_id && f.level_asymmetry_allowed;
            }));
        section.nack = setup_of.nack;
        section.pli = setup_of.pli;
        section.rtcp_rsize = m.rtcp_rsize;
        // The direction is the host's view, so its sending is our receiving. A recvonly or
        // inactive section is still answered, but announces no media and sets up no receiver.
        section.receiving = m.direction == Direction::SendRecv || m.direction == Direction::SendOnly;
        if (section.receiving) {
            result.added.push_back(MediaAdded{mid, MediaKind::Video});
            result.media.video.push_back(setup_of);
        }
    }
    result.media.stats_interval = config.stats_interval;
    result.media.cname = local.cname;
    return result;
}

}  // namespace vd_rtc
