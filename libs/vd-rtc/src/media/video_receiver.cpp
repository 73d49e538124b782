/*
 * Receives the video streams of one connection and queues frames, RTCP to send and statistics for
 * the caller. A datagram is decrypted, sorted into RTP or RTCP, and an RTP packet is routed to its
 * stream, where it feeds the statistics and the reorder buffer; finished frames then go to
 * outputs_. The class reads no clock and does no network I/O: the caller passes in the time, calls
 * handle_timeout by next_deadline, and empties the queue with poll_output. Control messages all
 * leave through send_rtcp.
 */
#include "vd_rtc/media/video_receiver.hpp"

#include "vd_base/log.hpp"

#include <algorithm>

namespace vd_rtc::media {

namespace {

constexpr std::string_view kLog = "vd_rtc::media";

bool contains(const std::vector<std::uint8_t>& list, std::uint8_t value) {
    return std::find(list.begin(), list.end(), value) != list.end();
}

}  // namespace

VideoReceiver::VideoReceiver(VideoReceiverConfig config, Instant now)
    : config_(std::move(config)), next_report_(now + config_.report_interval), next_stats_(now + config_.stats_interval) {
    for (const auto& s : config_.streams) {
        // The reorder settings are shared, but whether to request retransmission is decided per
        // stream; reset_stream repeats this when it rebuilds the buffer.
        ReorderConfig reorder = config_.reorder;
        reorder.nack = s.nack;
        Stream stream{.config = s, .ssrc = s.ssrc, .rtx_ssrc = s.rtx_ssrc, .unwrap = {}, .buffer = ReorderBuffer(reorder),
                      .stats = {}, .report_mark = {}, .stats_mark = {}, .last_sr = {}, .last_sr_at = {}};
        streams_.push_back(std::move(stream));
    }
}

// Until this is called, handle_datagram drops what arrives and counts it as an unprotect failure.
// A second call replaces the session.
void VideoReceiver::start_srtp(SrtpSession session) { srtp_.emplace(std::move(session)); }

void VideoReceiver::handle_datagram(Instant now, Bytes datagram) {
    if (!srtp_) {
        ++counters_.unprotect_failures;
        return;
    }
    // SRTP and SRTCP leave the first bytes in clear, so the kind can be read before decryption,
    // which needs to know it.
    const bool rtcp = is_rtcp(datagram);
    // The result is a view into the session's scratch buffer, overwritten by the next datagram, so
    // anything kept longer has to be copied. Sending RTCP from the handlers does not disturb it,
    // as protect_rtcp uses its own buffer.
    auto plain = rtcp ? srtp_->unprotect_rtcp(datagram) : srtp_->unprotect_rtp(datagram);
    if (!plain) {
        if (plain.error() == SrtpError::Replayed) {
            ++counters_.replayed;
        } else {
            // Logs just the first failure, when the counter is still zero, so a stream of bad
            // packets cannot flood the log. Replays are counted apart and not logged.
            if (counters_.unprotect_failures++ == 0)
                vd_base::log::debug(kLog, "srtp: dropped a {} packet: {}", rtcp ? "RTCP" : "RTP",
                                    srtp_error_text(plain.error()));
        }
        return;
    }
    if (rtcp)
        handle_rtcp(now, *plain);
    else
        handle_rtp(now, *plain);
}

// Finds the stream for a packet and sets rtx to say whether it is a retransmission. A known SSRC
// decides at once; otherwise the source is learned and remembered, so later packets take the short
// path. Null means the packet cannot be assigned.
VideoReceiver::Stream* VideoReceiver::route(const RtpPacket& packet, bool& rtx) {
    for (auto& s : streams_) {
        if (s.ssrc == packet.ssrc) {
            rtx = false;
            return &s;
        }
        if (s.rtx_ssrc == packet.ssrc) {
            rtx = true;
            return &s;
        }
    }
    // A new source: by its media id, else by a payload type only one section uses.
    Stream* found = nullptr;
    if (config_.mid_extension_id) {
        if (auto mid = find_extension(packet, *config_.mid_extension_id)) {
            const std::string_view text(reinterpret_cast<const char*>(mid->data()), mid->size());
            for (auto& s : streams_)
                if (s.config.mid == text) found = &s;
        }
    }
    if (!found) {
        int matches = 0;
        for (auto& s : streams_) {
            if (contains(s.config.payload_types, packet.payload_type) ||
                s.config.rtx_payload_types.contains(packet.payload_type)) {
                found = &s;
                ++matches;
            }
        }
        // If two sections both list payload type 96, matches is 2 and the packet is refused rather
        // than guessed at. A section counts once even if the type is in both its lists.
        if (matches != 1) return nullptr;
    }
    rtx = found->config.rtx_payload_types.contains(packet.payload_type);
    // A stream found by media id may still not list this payload type; such a packet must not bind
    // its SSRC.
    if (!rtx && !contains(found->config.payload_types, packet.payload_type)) return nullptr;
    if (rtx) {
        found->rtx_ssrc = packet.ssrc;
    } else {
        // A new media SSRC has its own sequence numbers and timestamps, so the old state must go
        // before the first packet is counted. A new retransmission SSRC needs no reset, because
        // its packets carry the original media numbers.
        if (found->ssrc && found->stats.any()) reset_stream(*found, packet.ssrc);
        found->ssrc = packet.ssrc;
        vd_base::log::debug(kLog, "rtp: media {} comes from ssrc {}", found->config.mid, packet.ssrc);
    }
    return found;
}

// Restarts what depends on the source's numbering. The frame, NACK and PLI counters continue, so
// statistics deltas stay valid; last_sr_at may keep its old value because it is read only while
// last_sr is set.
void VideoReceiver::reset_stream(Stream& stream, std::uint32_t ssrc) {
    vd_base::log::debug(kLog, "rtp: media {} changed source to ssrc {}", stream.config.mid, ssrc);
    stream.unwrap = {};
    ReorderConfig reorder = config_.reorder;
    reorder.nack = stream.config.nack;
    stream.buffer = ReorderBuffer(reorder);
    stream.stats = {};
    stream.report_mark = {};
    stream.stats_mark = {};
    stream.last_sr.reset();
}

void VideoReceiver::handle_rtp(Instant now, Bytes bytes) {
    auto packet = read_rtp(bytes);
    if (!packet) {
        ++counters_.malformed;
        return;
    }
    bool rtx = false;
    Stream* stream = route(*packet, rtx);
    if (!stream) {
        ++counters_.unknown_source;
        return;
    }
    if (rtx) {
        // RFC 4588: the original sequence number, then the original payload. Shorter ones are
        // padding the sender uses to probe bandwidth.
        if (packet->payload.size() <= 2 || !stream->ssrc) return;
        // Payload bytes 0x12 0x34 restore sequence number 4660.
        const auto original = static_cast<std::uint16_t>(packet->payload[0] << 8 | packet->payload[1]);
        // Unwrapping the original number, not the retransmission's own, puts the packet in the
        // same 64-bit sequence as the media packets.
        receive(now, *stream, stream->unwrap.unwrap(original), *packet, packet->payload.subspan(2), true);
    } else {
        receive(now, *stream, stream->unwrap.unwrap(packet->sequence), *packet, packet->payload, false);
    }
    // The packet may have revealed a gap, so requests go out now instead of at the next timeout.
    send_nacks(now);
}

void VideoReceiver::receive(Instant now, Stream& stream, std::int64_t sequence, const RtpPacket& packet,
                            Bytes payload, bool retransmitted) {
    stream.stats.on_packet(now, sequence, packet.timestamp, payload.size(), retransmitted);
    stream.buffer.insert(now, sequence, packet.timestamp, packet.marker, payload, retransmitted);
    drain(now, stream);
}

// Moves the frames that are ready into the output queue. It also runs from handle_timeout, because
// pop_frame depends on the time as well as on new packets.
void VideoReceiver::drain(Instant now, Stream& stream) {
    while (auto frame = stream.buffer.pop_frame(now)) {
        ++stream.frames;
        outputs_.emplace_back(MediaData{stream.config.mid, frame->network_time, frame->rtp_timestamp,
                                        std::move(frame->access_unit), frame->contiguous});
    }
}

// Gathers one NACK per stream and sends them in a single compound packet, or nothing if none is
// due. The nacks counter counts messages, not the sequence numbers inside.
void VideoReceiver::send_nacks(Instant now) {
    std::vector<Nack> nacks;
    for (auto& s : streams_) {
        if (!s.ssrc) continue;
        auto due = s.buffer.take_nacks(now);
        if (due.empty()) continue;
        Nack nack{config_.local_ssrc, *s.ssrc, {}};
        // The wire carries the low 16 bits of the unwrapped number.
        for (auto sequence : due) nack.sequences.push_back(static_cast<std::uint16_t>(sequence));
        ++s.nacks;
        nacks.push_back(std::move(nack));
    }
    if (!nacks.empty()) send_rtcp(now, std::move(nacks), std::nullopt);
}

// Builds a compound packet with the receiver report first, as RTCP requires, then the source
// description and any feedback. So a NACK or PLI also reports on the streams and starts a new loss
// interval.
void VideoReceiver::send_rtcp(Instant now, std::vector<Nack> nacks, std::optional<std::uint32_t> pli_ssrc) {
    std::vector<RtcpPacket> packets;
    ReceiverReport rr{config_.local_ssrc, {}};
    for (auto& s : streams_) {
        if (!s.ssrc || !s.stats.any()) continue;
        ReportBlock block;
        block.ssrc = *s.ssrc;
        const auto loss = s.stats.loss_since(s.report_mark);
        // The fraction is in 256ths: a loss of 0.05 gives 12.8, stored as 12. Total loss would
        // give 256, which does not fit a byte, so it is capped at 255.
        block.fraction_lost = static_cast<std::uint8_t>(std::min(255.0, loss.value_or(0) * 256));
        // The field is a signed 24-bit number, and lost() is held to that range.
        block.cumulative_lost = static_cast<std::int32_t>(std::clamp<std::int64_t>(s.stats.lost(), -0x800000, 0x7FFFFF));
        block.highest_sequence = static_cast<std::uint32_t>(s.stats.extended_highest() - kUnwrapOrigin);
        block.jitter = static_cast<std::uint32_t>(s.stats.jitter());
        if (s.last_sr) {
            block.last_sr = *s.last_sr;
            const auto delay = std::chrono::duration_cast<std::chrono::microseconds>(now - s.last_sr_at).count();
            // Converts microseconds to units of 1/65536 second: 500,000 becomes 32,768. A negative
            // delay counts as zero.
            block.delay_since_last_sr = static_cast<std::uint32_t>(std::max<std::int64_t>(0, delay) * 65536 / 1'000'000);
        }
        // Must follow loss_since, which measures from the old mark; the next report then starts
        // here.
        s.report_mark = s.stats.mark();
        rr.reports.push_back(block);
    }
    packets.emplace_back(std::move(rr));
    packets.emplace_back(Sdes{{SdesChunk{config_.local_ssrc, config_.cname}}});
    for (auto& n : nacks) packets.emplace_back(std::move(n));
    if (pli_ssrc) packets.emplace_back(Pli{config_.local_ssrc, *pli_ssrc});
    auto bytes = write_rtcp(packets);
    if (srtp_) {
        auto protected_bytes = srtp_->protect_rtcp(bytes);
        if (!protected_bytes) {
            vd_base::log::debug(kLog, "srtp: RTCP not sent: {}", srtp_error_text(protected_bytes.error()));
            return;
        }
        bytes = std::move(*protected_bytes);
    }
    outputs_.emplace_back(RtcpTransmit{std::move(bytes)});
}

void VideoReceiver::handle_rtcp(Instant now, Bytes bytes) {
    auto packets = read_rtcp(bytes);
    if (!packets) {
        ++counters_.malformed;
        return;
    }
    for (const auto& packet : *packets) {
        if (const auto* sr = std::get_if<SenderReport>(&packet)) {
            for (auto& s : streams_) {
                if (s.ssrc != sr->ssrc) continue;
                // Keeps the middle 32 bits of the 64-bit NTP time: 0x1122334455667788 gives
                // 0x33445566. send_rtcp returns it with the delay, from which the sender can work
                // out the round trip.
                s.last_sr = static_cast<std::uint32_t>(sr->ntp_time >> 16);
                s.last_sr_at = now;
            }
        } else if (const auto* bye = std::get_if<Bye>(&packet)) {
            for (auto ssrc : bye->ssrcs) vd_base::log::debug(kLog, "rtcp: ssrc {} said goodbye", ssrc);
        }
        // Feedback about our own sending (we send no media), REMB and transport-wide reports
        // need no answer.
    }
}

// Does the work that is due by time. Calling it early is harmless for reports and statistics,
// since both are compared with now.
void VideoReceiver::handle_timeout(Instant now) {
    for (auto& s : streams_) drain(now, s);
    send_nacks(now);
    if (now >= next_report_) {
        // Until a stream has received something there is nothing to report, but the deadline below
        // still moves on, so next_deadline does not stay in the past.
        const bool any = std::any_of(streams_.begin(), streams_.end(), [](const Stream& s) { return s.stats.any(); });
        if (any) send_rtcp(now, {}, std::nullopt);
        next_report_ = now + config_.report_interval;
    }
    if (now >= next_stats_) {
        for (auto& s : streams_) {
            if (!s.stats.any()) continue;
            InboundVideoStats stats;
            stats.mid = s.config.mid;
            stats.rtt = s.buffer.rtt();
            // Uses its own mark, not report_mark, so RTCP reports sent in between do not shorten
            // the interval measured here.
            stats.loss = s.stats.loss_since(s.stats_mark);
            // NACKs and PLIs are given as the number since the last statistics; the assignments
            // below move that baseline.
            stats.nack = s.nacks - s.nacks_reported;
            stats.pli = s.plis - s.plis_reported;
            stats.packets = static_cast<std::uint64_t>(s.stats.received());
            stats.bytes = s.stats.bytes();
            stats.packets_lost = s.stats.lost();
            // Jitter is kept in RTP timestamp units, and video runs at 90 kHz: 900 units are 0.01
            // seconds.
            stats.jitter_seconds = s.stats.jitter() / 90000.0;
            stats.frames = s.frames;
            stats.frames_given_up = s.buffer.frames_given_up();
            s.stats_mark = s.stats.mark();
            s.nacks_reported = s.nacks;
            s.plis_reported = s.plis;
            outputs_.emplace_back(std::move(stats));
        }
        // Keep the cadence; after a long stall start again from now rather than catch up.
        next_stats_ += config_.stats_interval;
        // With a 1 s interval and a deadline at 10 s, a call at 10.2 s sets 11 s; a call at 13.5 s
        // finds 11 s already past and sets 14.5 s.
        if (next_stats_ <= now) next_stats_ = now + config_.stats_interval;
    }
}

// Hands out results in the order they were queued; one input can queue several, so call it until
// it returns nullopt.
std::optional<ReceiverOutput> VideoReceiver::poll_output() {
    if (outputs_.empty()) return std::nullopt;
    auto out = std::move(outputs_.front());
    outputs_.pop_front();
    return out;
}

// Takes the earliest of the report and statistics timers and the streams' buffer deadlines. The
// two timers are always set, so a value is always returned. Ask again after each input, as a new
// packet can change the buffer deadlines.
std::optional<Instant> VideoReceiver::next_deadline() const {
    Instant at = std::min(next_report_, next_stats_);
    for (const auto& s : streams_)
        if (auto d = s.buffer.next_deadline()) at = std::min(at, *d);
    return at;
}

bool VideoReceiver::has_sender(std::string_view mid) const {
    for (const auto& s : streams_)
        if (s.config.mid == mid) return s.ssrc && s.stats.any();
    return false;
}

// Asks the sender of one media section for a keyframe by PLI. It fails while no media has arrived,
// when the section was negotiated without PLI, or when the id is unknown. The message goes out at
// once together with a receiver report, and the caller collects it with poll_output.
std::expected<void, std::string> VideoReceiver::request_keyframe(Instant now, std::string_view mid) {
    for (auto& s : streams_) {
        if (s.config.mid != mid) continue;
        if (!s.ssrc || !s.stats.any()) return std::unexpected("not yet");
        if (!s.config.pli) return std::unexpected("the answer has no PLI for media " + s.config.mid);
        ++s.plis;
        send_rtcp(now, {}, *s.ssrc);
        return {};
    }
    return std::unexpected(std::string("no media ") + std::string(mid));
}

}  // namespace vd_rtc::media
