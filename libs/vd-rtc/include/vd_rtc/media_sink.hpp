#pragma once
// The seam between the peer (ICE, DTLS, data channels) and the media side
// (SRTP, RTP, RTCP, video reception). The peer reads the SDP, runs the
// handshake and demultiplexes datagrams; the media side gets its setup, the
// SRTP keys, every SRTP/SRTCP datagram as received, and its own timer, and
// gives back protected datagrams to send and media events. Both are sans-IO
// and run on the peer owner's thread.

#include "vd_base/time.hpp"
#include "vd_rtc/event.hpp"

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace vd_rtc {

enum class SrtpProfile { Aes128CmSha1_80, AeadAes128Gcm };

// Master keys from the DTLS exporter ("EXTRACTOR-dtls_srtp"), already split by
// the DTLS role: each is the master key followed by the master salt.
struct SrtpKeys {
    SrtpProfile profile;
    std::vector<std::uint8_t> local;   // protects what we send (SRTCP)
    std::vector<std::uint8_t> remote;  // unprotects what the host sends
};

// One H.264 format as accepted in the answer (the offer's payload type numbers).
struct VideoCodec {
    std::uint8_t payload_type = 0;
    std::optional<std::uint8_t> rtx_payload_type;
    std::uint32_t profile_level_id = 0;
    bool packetization_mode_1 = true;
};

// One accepted video m-section.
struct VideoSetup {
    Mid mid;
    std::vector<VideoCodec> codecs;
    std::vector<std::uint32_t> remote_ssrcs;  // a=ssrc lines of the offer, if any
    std::vector<std::pair<std::uint32_t, std::uint32_t>> remote_rtx_ssrcs;  // a=ssrc-group:FID (media, rtx)
    std::optional<std::uint8_t> mid_extension;  // extmap id of urn:ietf:params:rtp-hdrext:sdes:mid
    std::uint32_t local_ssrc = 0;               // the sender SSRC of our RTCP
    bool nack = false;                          // a=rtcp-fb ... nack accepted
    bool pli = false;                           // a=rtcp-fb ... nack pli accepted
    bool rtcp_reduced_size = false;             // a=rtcp-rsize accepted
};

struct MediaSetup {
    std::vector<VideoSetup> video;
    vd_base::Duration stats_interval{};
    std::string cname;
};

class MediaSink {
public:
    virtual ~MediaSink() = default;

    // Once, when the answer has been written.
    virtual void configure(const MediaSetup& setup, vd_base::Instant now) = 0;
    // Once, when DTLS is up; an error fails the peer.
    virtual std::expected<void, std::string> start(const SrtpKeys& keys, vd_base::Instant now) = 0;
    // One SRTP or SRTCP datagram (first byte 128 to 191) as received, only after start.
    virtual void handle_packet(vd_base::Instant now, std::span<const std::uint8_t> datagram) = 0;
    virtual void handle_timeout(vd_base::Instant now) = 0;
    virtual std::optional<vd_base::Instant> next_timeout() const = 0;
    // Protected datagrams to send to the host, oldest first.
    virtual std::optional<std::vector<std::uint8_t>> poll_transmit() = 0;
    // MediaData and InboundVideoStats events, oldest first.
    virtual std::optional<Event> poll_event() = 0;

    virtual bool has_sender(std::string_view mid) const = 0;
    // A picture loss indication; "not yet" before the sender is known.
    virtual std::expected<void, std::string> request_keyframe(std::string_view mid, vd_base::Instant now) = 0;
};

// The media side every peer uses. The media side defines it; until it lands,
// src/media_stub.cpp stands in with a sink that takes nothing and has no sender.
std::unique_ptr<MediaSink> make_media_sink();

}  // namespace vd_rtc
