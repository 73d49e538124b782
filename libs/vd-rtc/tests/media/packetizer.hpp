/*
 * Turns an encoded picture into RTP packets in three steps: `split_annex_b` finds the NAL units,
 * `payloads` packs or fragments them, and `Sender` adds headers. The NAL units are views into the
 * caller's buffer, which must stay alive until the payloads are built; the packets own their
 * bytes. `Sender` carries its sequence numbers and timestamp from call to call, so units have to
 * be packetized in sending order. It keeps no sent packets: a caller that wants `retransmit` must
 * store them.
 */
#pragma once
// A sender's side of H.264 over RTP for the tests and benchmarks: Annex-B access
// units into single NAL unit, STAP-A and FU-A payloads, then RTP packets.

#include "vd_rtc/media/rtp_packet.hpp"

#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace vd_rtc::media::h264_sender {

using Buffer = std::vector<std::uint8_t>;

// Looks for the three-byte start code, which also finds the four-byte form. Bytes before the first
// start code are ignored, and `npos` marks that none has been seen yet.
inline std::vector<Bytes> split_annex_b(Bytes au) {
    std::vector<Bytes> nals;
    std::size_t i = 0, start = std::string::npos;
    while (i + 3 <= au.size()) {
        if (au[i] == 0 && au[i + 1] == 0 && au[i + 2] == 1) {
            if (start != std::string::npos) {
                // Zeros before a start code belong to it or are padding, not to the NAL unit. In
                // 67 42 00 00 00 01 68 the first unit is therefore 67 42.
                std::size_t end = i;
                while (end > start && au[end - 1] == 0) --end;
                if (end > start) nals.push_back(au.subspan(start, end - start));
            }
            i += 3;
            start = i;
        } else {
            ++i;
        }
    }
    if (start != std::string::npos && start < au.size()) nals.push_back(au.subspan(start));
    return nals;
}

// Payloads of one access unit: NAL units that fit are aggregated into STAP-A (or sent alone),
// larger ones are fragmented into FU-A of at most `mtu` bytes.
inline std::vector<Buffer> payloads(std::span<const Bytes> nals, std::size_t mtu = 1200) {
    std::vector<Buffer> out;
    std::vector<Bytes> pending;
    // Starts at 1 for the STAP-A header byte; each unit then adds its size and a two-byte length
    // field.
    std::size_t pending_size = 1;
    auto flush = [&] {
        // A lone unit goes out as it is, without the aggregation header.
        if (pending.size() == 1) {
            out.emplace_back(pending[0].begin(), pending[0].end());
        } else if (pending.size() > 1) {
            Buffer stap{static_cast<std::uint8_t>((pending[0][0] & 0x60) | 24)};
            for (auto n : pending) {
                stap.push_back(static_cast<std::uint8_t>(n.size() >> 8));
                stap.push_back(static_cast<std::uint8_t>(n.size()));
                stap.insert(stap.end(), n.begin(), n.end());
            }
            out.push_back(std::move(stap));
        }
        pending.clear();
        pending_size = 1;
    };
    for (auto nal : nals) {
        if (nal.size() + 2 + pending_size <= mtu) {
            pending.push_back(nal);
            pending_size += nal.size() + 2;
            continue;
        }
        // Whatever is waiting must leave first, or this larger unit would overtake it.
        flush();
        // Fits alone but not with STAP-A overhead. A unit of 1199 bytes brings `pending_size` to
        // 1202, so nothing can join it and `flush` sends it bare.
        if (nal.size() <= mtu) {
            pending.push_back(nal);
            pending_size += nal.size() + 2;
            continue;
        }
        const std::uint8_t indicator = static_cast<std::uint8_t>((nal[0] & 0xE0) | 28);
        const std::uint8_t type = nal[0] & 0x1F;
        // Starts at 1 because the NAL header is not sent as data; the indicator and FU header
        // carry its bits. With the default `mtu`, 3000 bytes become fragments of 1198, 1198 and
        // 603 data bytes. `mtu` must be above 2 to leave room for data.
        for (std::size_t at = 1; at < nal.size();) {
            const std::size_t n = std::min(mtu - 2, nal.size() - at);
            Buffer fu{indicator, static_cast<std::uint8_t>((at == 1 ? 0x80 : 0) | (at + n == nal.size() ? 0x40 : 0) | type)};
            fu.insert(fu.end(), nal.begin() + static_cast<std::ptrdiff_t>(at), nal.begin() + static_cast<std::ptrdiff_t>(at + n));
            out.push_back(std::move(fu));
            at += n;
        }
    }
    flush();
    return out;
}

// Defaults suit a single video stream; tests overwrite the public fields to match their receiver's
// setup.
struct Sender {
    std::uint32_t ssrc = 0x1234'5678;
    std::uint8_t payload_type = 102;
    std::uint16_t sequence = 1000;
    std::uint32_t timestamp = 90000;
    std::uint32_t rtx_ssrc = 0x0BAD'F00D;
    std::uint8_t rtx_payload_type = 103;
    // The RTX stream has its own SSRC and therefore counts its own sequence numbers.
    std::uint16_t rtx_sequence = 0;

    // The RTP packets of one access unit; the timestamp moves on by `step` afterwards.
    std::vector<Buffer> packetize(Bytes au, std::size_t mtu = 1200, std::uint32_t step = 3000) {
        auto nals = split_annex_b(au);
        std::vector<Buffer> out;
        auto parts = payloads(nals, mtu);
        for (std::size_t i = 0; i < parts.size(); ++i) {
            RtpPacket h;
            // The marker bit goes on the last packet of the picture only.
            h.marker = i + 1 == parts.size();
            h.payload_type = payload_type;
            h.sequence = sequence++;
            h.timestamp = timestamp;
            h.ssrc = ssrc;
            out.push_back(write_rtp(h, {}, parts[i]));
        }
        // All packets of a unit share one timestamp. The default step of 3000 is one picture at 30
        // per second on the 90 kHz clock.
        timestamp += step;
        return out;
    }

    // The RFC 4588 retransmission of an RTP packet this sender made.
    Buffer retransmit(Bytes original) {
        // Expects the plain packet, before SRTP protection; the result is used without a check.
        auto p = read_rtp(original);
        RtpPacket h = *p;
        h.payload_type = rtx_payload_type;
        h.ssrc = rtx_ssrc;
        h.sequence = rtx_sequence++;
        // The original sequence number leads the payload, high byte first, so 1000 becomes 03 E8.
        // Marker and timestamp stay as they were in the copied header.
        Buffer payload{static_cast<std::uint8_t>(p->sequence >> 8), static_cast<std::uint8_t>(p->sequence)};
        payload.insert(payload.end(), p->payload.begin(), p->payload.end());
        return write_rtp(h, {}, payload);
    }
};

}  // namespace vd_rtc::media::h264_sender
