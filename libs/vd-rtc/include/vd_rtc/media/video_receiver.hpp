#pragma once
// The receiving half of the video path of one peer connection: SRTP and SRTCP
// datagrams (or plain RTP and RTCP) in; whole H.264 access units, the RTCP
// this side sends (receiver reports with SDES, NACKs, PLIs) and periodic
// inbound statistics out. The peer connection feeds it what demultiplexing
// gave as RTP or RTCP, and keys it once DTLS is up.
//
// Sans-IO like the rest of the stack: every call takes the current instant,
// nothing reads a clock, and `next_deadline` tells when `handle_timeout` is due.

#include "vd_base/time.hpp"
#include "vd_rtc/media/receive_statistics.hpp"
#include "vd_rtc/media/reorder_buffer.hpp"
#include "vd_rtc/media/rtcp.hpp"
#include "vd_rtc/media/rtp_packet.hpp"
#include "vd_rtc/media/sequence.hpp"
#include "vd_rtc/media/srtp.hpp"

#include <chrono>
#include <cstdint>
#include <deque>
#include <expected>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace vd_rtc::media {

// One video media section of the accepted offer, as the SDP reader found it.
struct VideoStreamConfig {
    std::string mid;
    std::vector<std::uint8_t> payload_types;
    // Retransmission payload type and the payload type it repairs (its "apt").
    std::map<std::uint8_t, std::uint8_t> rtx_payload_types;
    // From a=ssrc and a=ssrc-group:FID when the offer names them.
    std::optional<std::uint32_t> ssrc;
    std::optional<std::uint32_t> rtx_ssrc;
    // The feedback the answer accepted (a=rtcp-fb nack, nack pli).
    bool nack = true;
    bool pli = true;
};

struct VideoReceiverConfig {
    std::uint32_t local_ssrc = 0;  // the sender SSRC of our RTCP
    std::string cname;
    // The id negotiated for urn:ietf:params:rtp-hdrext:sdes:mid, when it was.
    std::optional<std::uint8_t> mid_extension_id;
    std::vector<VideoStreamConfig> streams;
    Duration stats_interval = std::chrono::seconds(1);
    Duration report_interval = std::chrono::seconds(1);
    ReorderConfig reorder;
};

// One access unit in Annex-B form.
struct MediaData {
    std::string mid;
    Instant network_time;  // when the first of its packets arrived
    std::uint32_t rtp_timestamp = 0;
    std::vector<std::uint8_t> access_unit;
    bool contiguous = true;  // false after pictures were lost before this one
};

// RTCP to send: SRTCP once keyed, plain before.
struct RtcpTransmit {
    std::vector<std::uint8_t> bytes;
};

struct InboundVideoStats {
    std::string mid;
    std::optional<Duration> rtt;  // known once a retransmission answered a NACK
    std::optional<double> loss;   // share of packets lost in the interval (0 to 1)
    std::uint64_t nack = 0;       // NACK messages sent in the interval
    std::uint64_t pli = 0;        // PLI messages sent in the interval
    std::uint64_t packets = 0;    // since the start, each counted once
    std::uint64_t bytes = 0;
    std::int64_t packets_lost = 0;
    double jitter_seconds = 0;
    std::uint64_t frames = 0;
    std::uint64_t frames_given_up = 0;
};

using ReceiverOutput = std::variant<MediaData, RtcpTransmit, InboundVideoStats>;

// What was thrown away, for diagnosis.
struct ReceiverCounters {
    std::uint64_t unprotect_failures = 0;
    std::uint64_t replayed = 0;
    std::uint64_t malformed = 0;
    std::uint64_t unknown_source = 0;
};

class VideoReceiver {
public:
    VideoReceiver(VideoReceiverConfig config, Instant now);

    // From here on datagrams are SRTP/SRTCP and our RTCP is protected.
    void start_srtp(SrtpSession session);
    bool has_srtp() const { return srtp_.has_value(); }

    // An RTP or RTCP datagram as it came from the network (RFC 5761 multiplexing); protected
    // once SRTP has started, dropped before.
    void handle_datagram(Instant now, Bytes datagram);
    // Already unprotected packets.
    void handle_rtp(Instant now, Bytes packet);
    void handle_rtcp(Instant now, Bytes packet);
    void handle_timeout(Instant now);

    std::optional<ReceiverOutput> poll_output();
    std::optional<Instant> next_deadline() const;

    // The sender of a media id is known once its RTP has arrived.
    bool has_sender(std::string_view mid) const;
    // Sends a PLI to the sender of the media id.
    std::expected<void, std::string> request_keyframe(Instant now, std::string_view mid);

    const ReceiverCounters& counters() const { return counters_; }

private:
    struct Stream {
        VideoStreamConfig config;
        std::optional<std::uint32_t> ssrc;
        std::optional<std::uint32_t> rtx_ssrc;
        SequenceUnwrapper unwrap;
        ReorderBuffer buffer;
        ReceiveStatistics stats;
        ReceiveStatistics::Mark report_mark;
        ReceiveStatistics::Mark stats_mark;
        // From the sender's last SR: the middle 32 bits of its NTP time, and when it came.
        std::optional<std::uint32_t> last_sr;
        Instant last_sr_at;
        std::uint64_t nacks = 0, plis = 0, nacks_reported = 0, plis_reported = 0;
        std::uint64_t frames = 0;
    };

    Stream* route(const RtpPacket& packet, bool& rtx);
    void receive(Instant now, Stream& stream, std::int64_t sequence, const RtpPacket& packet, Bytes payload,
                 bool retransmitted);
    void drain(Instant now, Stream& stream);
    void send_nacks(Instant now);
    void send_rtcp(Instant now, std::vector<Nack> nacks, std::optional<std::uint32_t> pli_ssrc);
    void reset_stream(Stream& stream, std::uint32_t ssrc);

    VideoReceiverConfig config_;
    std::vector<Stream> streams_;
    std::optional<SrtpSession> srtp_;
    std::deque<ReceiverOutput> outputs_;
    Instant next_report_;
    Instant next_stats_;
    ReceiverCounters counters_;
};

}  // namespace vd_rtc::media
