/*
 * Translates between RTCP compound datagrams and typed packets. Reading walks the datagram by each
 * packet's length field and hands the body to the parser for its type; a malformed packet makes
 * the whole datagram fail, so callers get no partial list. Writing appends packets to one buffer
 * through Writer, which fills in each length after the body is known. Numbers are big-endian in
 * both directions.
 */
#include "vd_rtc/media/rtcp.hpp"

#include <algorithm>

namespace vd_rtc::media {

namespace {

constexpr std::uint8_t kSr = 200, kRr = 201, kSdes = 202, kBye = 203, kRtpfb = 205, kPsfb = 206;
constexpr std::uint8_t kSdesCname = 1;

std::uint16_t be16(const std::uint8_t* p) { return static_cast<std::uint16_t>(p[0] << 8 | p[1]); }
std::uint32_t be32(const std::uint8_t* p) {
    return std::uint32_t{p[0]} << 24 | std::uint32_t{p[1]} << 16 | std::uint32_t{p[2]} << 8 | p[3];
}

// Bytes after the last block are ignored, as a report may carry extensions there.
bool read_blocks(Bytes body, std::size_t count, std::vector<ReportBlock>& out) {
    if (body.size() < 24 * count) return false;
    for (std::size_t i = 0; i < count; ++i) {
        const std::uint8_t* b = body.data() + 24 * i;
        ReportBlock r;
        r.ssrc = be32(b);
        r.fraction_lost = b[4];
        std::uint32_t lost = std::uint32_t{b[5]} << 16 | std::uint32_t{b[6]} << 8 | b[7];
        // The field is a signed 24-bit number, negative when duplicates outnumber losses.
        // Extending the sign turns 0xFFFFFE into -2.
        if (lost & 0x800000) lost |= 0xFF000000;
        r.cumulative_lost = static_cast<std::int32_t>(lost);
        r.highest_sequence = be32(b + 8);
        r.jitter = be32(b + 12);
        r.last_sr = be32(b + 16);
        r.delay_since_last_sr = be32(b + 20);
        out.push_back(r);
    }
    return true;
}

// Keeps the CNAME and steps over other items by their length. If a chunk repeats the CNAME, the
// last one wins.
bool read_sdes(Bytes body, std::size_t count, Sdes& out) {
    std::size_t i = 0;
    for (std::size_t c = 0; c < count; ++c) {
        if (body.size() - i < 4) return false;
        SdesChunk chunk;
        chunk.ssrc = be32(&body[i]);
        i += 4;
        for (;;) {
            if (i >= body.size()) return false;
            const std::uint8_t type = body[i];
            if (type == 0) {
                // The item list ends with a null byte and is padded to the next 32-bit boundary.
                i = (i + 4) & ~std::size_t{3};
                // Rounding up can pass the end when the padding is cut short. The check also keeps
                // i within the body, so that the subtraction for the next chunk cannot wrap.
                if (i > body.size()) return false;
                break;
            }
            if (body.size() - i < 2) return false;
            const std::size_t length = body[i + 1];
            // Both header bytes are known to be there by now, so subtracting 2 cannot wrap below
            // zero.
            if (body.size() - i - 2 < length) return false;
            if (type == kSdesCname) chunk.cname.assign(reinterpret_cast<const char*>(&body[i + 2]), length);
            i += 2 + length;
        }
        out.chunks.push_back(std::move(chunk));
    }
    return true;
}

// Packets are written one at a time: begin returns the packet's offset, the body follows, and
// finish takes that offset to complete the header. An offset is used rather than a pointer because
// the vector may reallocate as it grows.
class Writer {
public:
    void put8(std::uint8_t v) { out.push_back(v); }
    void put16(std::uint16_t v) {
        put8(static_cast<std::uint8_t>(v >> 8));
        put8(static_cast<std::uint8_t>(v));
    }
    void put32(std::uint32_t v) {
        put16(static_cast<std::uint16_t>(v >> 16));
        put16(static_cast<std::uint16_t>(v));
    }
    // Starts a packet; `finish` fills in its length once the body is written.
    std::size_t begin(std::uint8_t count, std::uint8_t type) {
        const std::size_t at = out.size();
        // 0x80 is version 2 without padding; the low five bits hold the count or, for feedback,
        // the format.
        put8(static_cast<std::uint8_t>(0x80 | (count & 0x1F)));
        put8(type);
        put16(0);
        return at;
    }
    void finish(std::size_t at) {
        while ((out.size() - at) % 4) put8(0);
        // The length field counts 32-bit words less one: a receiver report with one block is 4 + 4
        // + 24 = 32 bytes, so 7 is written.
        const auto words = static_cast<std::uint16_t>((out.size() - at) / 4 - 1);
        out[at + 2] = static_cast<std::uint8_t>(words >> 8);
        out[at + 3] = static_cast<std::uint8_t>(words);
    }
    void blocks(const std::vector<ReportBlock>& reports) {
        for (const auto& r : reports) {
            put32(r.ssrc);
            put8(r.fraction_lost);
            // Limits the count to what 24 signed bits can hold, so that a larger value saturates
            // instead of changing sign. -2 goes out as FF FF FE.
            const auto lost = static_cast<std::uint32_t>(std::clamp(r.cumulative_lost, -0x800000, 0x7FFFFF));
            put8(static_cast<std::uint8_t>(lost >> 16));
            put16(static_cast<std::uint16_t>(lost));
            put32(r.highest_sequence);
            put32(r.jitter);
            put32(r.last_sr);
            put32(r.delay_since_last_sr);
        }
    }
    std::vector<std::uint8_t> out;
};

}  // namespace

std::optional<std::vector<RtcpPacket>> read_rtcp(Bytes d) {
    std::vector<RtcpPacket> packets;
    std::size_t at = 0;
    if (d.size() < 4) return std::nullopt;
    while (at < d.size()) {
        if (d.size() - at < 4 || (d[at] >> 6) != 2) return std::nullopt;
        const bool padding = d[at] & 0x20;
        const std::uint8_t count = d[at] & 0x1F;
        const std::uint8_t type = d[at + 1];
        // Undoes the "words less one" rule: a field of 7 means 32 bytes, header included. The
        // result is at least 4, so the loop always moves forward.
        const std::size_t length = 4 * (std::size_t{be16(&d[at + 2])} + 1);
        if (d.size() - at < length) return std::nullopt;
        Bytes body = d.subspan(at + 4, length - 4);
        if (padding) {
            // The last byte tells how many bytes of padding there are, itself included, so 0 is
            // invalid and so is more than the body holds.
            if (body.empty() || body.back() == 0 || body.back() > body.size()) return std::nullopt;
            body = body.first(body.size() - body.back());
        }
        // Advancing by the declared length, not by what a parser used, leaves the next packet in
        // step even when a body has trailing bytes.
        at += length;
        switch (type) {
            case kSr: {
                if (body.size() < 24) return std::nullopt;
                SenderReport sr;
                sr.ssrc = be32(&body[0]);
                // The upper half holds whole seconds, the lower half the fraction of a second.
                sr.ntp_time = std::uint64_t{be32(&body[4])} << 32 | be32(&body[8]);
                sr.rtp_timestamp = be32(&body[12]);
                sr.packet_count = be32(&body[16]);
                sr.octet_count = be32(&body[20]);
                if (!read_blocks(body.subspan(24), count, sr.reports)) return std::nullopt;
                packets.emplace_back(std::move(sr));
                break;
            }
            case kRr: {
                if (body.size() < 4) return std::nullopt;
                ReceiverReport rr;
                rr.ssrc = be32(&body[0]);
                if (!read_blocks(body.subspan(4), count, rr.reports)) return std::nullopt;
                packets.emplace_back(std::move(rr));
                break;
            }
            case kSdes: {
                Sdes sdes;
                if (!read_sdes(body, count, sdes)) return std::nullopt;
                packets.emplace_back(std::move(sdes));
                break;
            }
            case kBye: {
                // A text giving the reason may follow the SSRCs; it is accepted and not kept.
                if (body.size() < 4 * std::size_t{count}) return std::nullopt;
                Bye bye;
                for (std::size_t i = 0; i < count; ++i) bye.ssrcs.push_back(be32(&body[4 * i]));
                packets.emplace_back(std::move(bye));
                break;
            }
            case kRtpfb:
            case kPsfb: {
                if (body.size() < 8) return std::nullopt;
                const std::uint32_t sender = be32(&body[0]);
                const std::uint32_t media = be32(&body[4]);
                // In feedback packets the five count bits are the message format; format 1 is the
                // generic NACK under kRtpfb and the picture loss indication under kPsfb. Other
                // formats are kept as type and format, without their body.
                if (type == kRtpfb && count == 1) {
                    const Bytes fci = body.subspan(8);
                    if (fci.size() % 4) return std::nullopt;
                    Nack nack{sender, media, {}};
                    for (std::size_t i = 0; i < fci.size(); i += 4) {
                        const std::uint16_t pid = be16(&fci[i]);
                        const std::uint16_t blp = be16(&fci[i + 2]);
                        nack.sequences.push_back(pid);
                        // Bit n of the mask stands for PID + n + 1: PID 100 with mask 5 yields
                        // 100, 101 and 103. The 16-bit cast lets the numbers wrap, so 0 follows
                        // 65535.
                        for (int bit = 0; bit < 16; ++bit)
                            if (blp & (1u << bit)) nack.sequences.push_back(static_cast<std::uint16_t>(pid + bit + 1));
                    }
                    packets.emplace_back(std::move(nack));
                } else if (type == kPsfb && count == 1) {
                    packets.emplace_back(Pli{sender, media});
                } else {
                    packets.emplace_back(OtherRtcp{type, count});
                }
                break;
            }
            default:
                packets.emplace_back(OtherRtcp{type, count});
        }
    }
    return packets;
}

// Packets are written in the order given, without adding or sorting any. An OtherRtcp matches none
// of the branches and writes nothing.
std::vector<std::uint8_t> write_rtcp(std::span<const RtcpPacket> packets) {
    Writer w;
    for (const auto& packet : packets) {
        if (const auto* sr = std::get_if<SenderReport>(&packet)) {
            const auto at = w.begin(static_cast<std::uint8_t>(sr->reports.size()), kSr);
            w.put32(sr->ssrc);
            w.put32(static_cast<std::uint32_t>(sr->ntp_time >> 32));
            w.put32(static_cast<std::uint32_t>(sr->ntp_time));
            w.put32(sr->rtp_timestamp);
            w.put32(sr->packet_count);
            w.put32(sr->octet_count);
            w.blocks(sr->reports);
            w.finish(at);
        } else if (const auto* rr = std::get_if<ReceiverReport>(&packet)) {
            const auto at = w.begin(static_cast<std::uint8_t>(rr->reports.size()), kRr);
            w.put32(rr->ssrc);
            w.blocks(rr->reports);
            w.finish(at);
        } else if (const auto* sdes = std::get_if<Sdes>(&packet)) {
            const auto at = w.begin(static_cast<std::uint8_t>(sdes->chunks.size()), kSdes);
            for (const auto& chunk : sdes->chunks) {
                const std::size_t chunk_at = w.out.size();
                w.put32(chunk.ssrc);
                // The item's length field is one byte, so a longer name is cut at 255 bytes.
                const std::size_t length = std::min<std::size_t>(chunk.cname.size(), 255);
                w.put8(kSdesCname);
                w.put8(static_cast<std::uint8_t>(length));
                w.out.insert(w.out.end(), chunk.cname.begin(), chunk.cname.begin() + static_cast<std::ptrdiff_t>(length));
                // At least one null ends the item list, then the chunk is filled to a multiple of
                // 4: a 5-byte name makes 4 + 2 + 5 + 1 = 12 bytes, a 6-byte name 13, padded to 16.
                w.put8(0);
                while ((w.out.size() - chunk_at) % 4) w.put8(0);
            }
            w.finish(at);
        } else if (const auto* bye = std::get_if<Bye>(&packet)) {
            const auto at = w.begin(static_cast<std::uint8_t>(bye->ssrcs.size()), kBye);
            for (auto ssrc : bye->ssrcs) w.put32(ssrc);
            w.finish(at);
        } else if (const auto* nack = std::get_if<Nack>(&packet)) {
            const auto at = w.begin(1, kRtpfb);
            w.put32(nack->sender_ssrc);
            w.put32(nack->media_ssrc);
            const auto& seqs = nack->sequences;
            // Each entry covers its PID and the 16 numbers after it: 100, 101, 103, 120 become PID
            // 100 with mask 5 and PID 120 with mask 0. Ascending input packs best; a number below
            // the PID gives a large offset and opens an entry of its own.
            for (std::size_t i = 0; i < seqs.size();) {
                const std::uint16_t pid = seqs[i++];
                std::uint16_t blp = 0;
                while (i < seqs.size()) {
                    // Taken modulo 2^16, so a run across the wrap stays together: from PID 65535,
                    // number 2 is at offset 3.
                    const auto offset = static_cast<std::uint16_t>(seqs[i] - pid);
                    if (offset == 0) {  // a repeat of the PID
                        ++i;
                        continue;
                    }
                    if (offset > 16) break;
                    blp = static_cast<std::uint16_t>(blp | (1u << (offset - 1)));
                    ++i;
                }
                w.put16(pid);
                w.put16(blp);
            }
            w.finish(at);
        } else if (const auto* pli = std::get_if<Pli>(&packet)) {
            const auto at = w.begin(1, kPsfb);
            w.put32(pli->sender_ssrc);
            w.put32(pli->media_ssrc);
            w.finish(at);
        }
    }
    // A member of a local object is not moved implicitly on return; without std::move the buffer
    // would be copied.
    return std::move(w.out);
}

}  // namespace vd_rtc::media
