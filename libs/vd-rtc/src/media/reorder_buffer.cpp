/*
 * Puts RTP packets back in sequence and cuts them into H.264 pictures. Packets are stored in a
 * ring of slots, and numbers skipped on the way become entries in missing_, which times both the
 * requests for them and the moment they are given up. floor_ is the last number done with,
 * highest_ the greatest seen, and scanned_ marks how far the current picture has been searched
 * without finding its end. Frames leave in order, and after a loss the output resumes at a packet
 * that begins a picture.
 */
#include "vd_rtc/media/reorder_buffer.hpp"

#include "vd_rtc/media/h264_depacketizer.hpp"

#include <algorithm>
#include <bit>

namespace vd_rtc::media {

// The slot count is a power of two so that a mask can replace the modulo: a capacity of 100 gives
// 128 slots and mask 127.
ReorderBuffer::ReorderBuffer(ReorderConfig config)
    : config_(config), slots_(std::bit_ceil(std::max<std::size_t>(config.capacity, 16))), mask_(slots_.size() - 1) {}

const ReorderBuffer::Slot* ReorderBuffer::find(std::int64_t sequence) const {
    // Numbers a whole ring apart share a slot, so the stored sequence has to match as well.
    const Slot& s = slots_[static_cast<std::size_t>(sequence) & mask_];
    return s.used && s.sequence == sequence ? &s : nullptr;
}

Duration ReorderBuffer::wait() const {
    if (!config_.nack) return config_.reorder_wait;
    if (!rtt_) return config_.wait_without_rtt;
    // An RTT of 40 ms gives 140 ms before the limits apply, room for more than one request and its
    // answer.
    return std::clamp<Duration>(3 * *rtt_ + 20ms, config_.min_wait, config_.max_wait);
}

Duration ReorderBuffer::nack_interval() const {
    if (!rtt_) return config_.nack_interval_without_rtt;
    return std::max<Duration>(config_.min_nack_interval, *rtt_ + *rtt_ / 2);
}

// Needs floor_ to be set. Packets and losses up to the sequence are forgotten together, and the
// search for a picture's end starts afresh behind it.
void ReorderBuffer::drop_through(std::int64_t sequence) {
    for (std::int64_t i = *floor_ + 1; i <= std::min(sequence, highest_); ++i) {
        Slot& s = slot(i);
        if (s.sequence == i) s.used = false;  // the payload keeps its capacity for reuse
    }
    missing_.erase(missing_.begin(), missing_.upper_bound(sequence));
    floor_ = sequence;
    highest_ = std::max(highest_, sequence);
    scanned_ = sequence;
}

void ReorderBuffer::restart(std::int64_t sequence) {
    for (auto& s : slots_) s.used = false;
    missing_.clear();
    floor_ = sequence - 1;
    highest_ = sequence - 1;
    scanned_ = sequence - 1;
    synced_ = false;
    gap_ = true;
    committed_ = false;
    // Remembers that data was lost before this start, so that moving the floor back in insert does
    // not clear the gap.
    start_gap_ = true;
}

ReorderBuffer::Insert ReorderBuffer::insert(Instant now, std::int64_t sequence, std::uint32_t timestamp, bool marker,
                                            Bytes payload, bool retransmitted) {
    if (!floor_) {
        floor_ = sequence - 1;
        highest_ = sequence - 1;
        scanned_ = sequence - 1;
    }
    if (sequence <= *floor_) {
        // The floor may move back only while no frame was delivered and no loss given up, and by
        // fewer than 64 numbers: with the floor at 100, 37 is still taken and 36 is late.
        if (committed_ || *floor_ - sequence >= 64) return Insert::Late;
        // Everything between it and the old floor may have been dropped as it waited for a
        // picture's start: ask for it again.
        for (std::int64_t i = sequence + 1; i <= *floor_; ++i)
            if (!find(i)) missing_.emplace(i, Missing{now, std::nullopt, 0});
        floor_ = sequence - 1;
        scanned_ = sequence - 1;
        synced_ = false;
        gap_ = start_gap_;
    }
    // With 512 slots and the floor at 1000, 1512 still fits; 1513 would share a slot with 1001, so
    // everything buffered is dropped and the buffer starts over at this packet.
    if (static_cast<std::uint64_t>(sequence - *floor_) > slots_.size()) restart(sequence);

    Slot& s = slot(sequence);
    if (s.used && s.sequence == sequence) return Insert::Duplicate;
    s.used = true;
    s.sequence = sequence;
    s.timestamp = timestamp;
    s.marker = marker;
    s.arrival = now;
    s.payload.assign(payload.begin(), payload.end());

    if (sequence > highest_) {
        // If 10 was the highest and 14 arrives, 11, 12 and 13 are noted as missing from this
        // moment.
        for (std::int64_t i = highest_ + 1; i < sequence; ++i) missing_.emplace_hint(missing_.end(), i, Missing{now, std::nullopt, 0});
        highest_ = sequence;
    } else if (auto it = missing_.find(sequence); it != missing_.end()) {
        // Only an answer to a single request times the round trip; after repeats it is unclear which it answers.
        if (retransmitted && it->second.nack_count == 1 && it->second.nacked) {
            const Duration sample = now - *it->second.nacked;
            // Each sample weighs an eighth: 40 ms followed by a sample of 80 ms gives 45 ms.
            rtt_ = rtt_ ? (*rtt_ * 7 + sample) / 8 : sample;
        }
        missing_.erase(it);
    }
    return Insert::Stored;
}

// Every number from first to last must be in its slot, since the lookups are dereferenced
// unchecked; pop_frame ensures this by scanning the range first. The frame takes the earliest
// arrival among its packets.
std::optional<AssembledFrame> ReorderBuffer::assemble(std::int64_t first, std::int64_t last) {
    AssembledFrame frame;
    std::size_t size = 0;
    frame.network_time = find(first)->arrival;
    frame.rtp_timestamp = find(first)->timestamp;
    for (std::int64_t i = first; i <= last; ++i) {
        const Slot* s = find(i);
        size += s->payload.size() + 8;
        frame.network_time = std::min(frame.network_time, s->arrival);
    }
    frame.access_unit.reserve(size);
    h264::Depacketizer depacketizer(frame.access_unit);
    for (std::int64_t i = first; i <= last; ++i) {
        const auto& payload = find(i)->payload;
        // Padding packets have no payload, and the depacketizer would refuse an empty one.
        if (!payload.empty() && !depacketizer.push(payload)) return std::nullopt;
    }
    if (!depacketizer.complete() || frame.access_unit.empty()) return std::nullopt;
    return frame;
}

// Each pass delivers a frame, drops packets and goes on, or returns because more packets or more
// time are needed. Unsynced, it looks for a picture's start; synced, it looks for the picture's
// end. A hole met in either search ends up in blocked and is waited for at the bottom of the loop.
std::optional<AssembledFrame> ReorderBuffer::pop_frame(Instant now) {
    while (floor_) {
        const std::int64_t first = *floor_ + 1;
        if (first > highest_) return std::nullopt;

        std::int64_t blocked = 0;
        std::optional<std::int64_t> last;
        if (!synced_) {
            if (const Slot* s = find(first)) {
                if (s->payload.empty()) {  // padding between pictures: no loss
                    drop_through(first);
                    continue;
                }
                if (h264::begins_access_unit(s->payload)) {
                    synced_ = true;
                    continue;
                }
                drop_through(first);
                gap_ = true;
                continue;
            }
            blocked = first;
        } else if (const Slot* head = find(first)) {
            if (head->payload.empty()) {
                drop_through(first);
                continue;
            }
            // Resumes where the last call stopped, so a large picture is not searched from its
            // head for every packet.
            for (std::int64_t i = std::max(scanned_ + 1, first);; ++i) {
                if (i > highest_) return std::nullopt;  // the rest of the picture is still on its way
                const Slot* s = find(i);
                if (!s) {
                    blocked = i;
                    break;
                }
                if (s->timestamp != head->timestamp) {  // a new picture although no marker closed the last
                    last = i - 1;
                    break;
                }
                if (s->marker) {
                    last = i;
                    break;
                }
                scanned_ = i;
            }
        } else {
            blocked = first;
        }

        if (last) {
            auto frame = assemble(first, *last);
            // The packets are used up even if assembly failed; otherwise the same broken picture
            // would be tried again forever.
            drop_through(*last);
            if (!frame) {
                ++frames_given_up_;
                gap_ = true;
                continue;
            }
            frame->contiguous = !gap_;
            gap_ = false;
            committed_ = true;
            return frame;
        }

        auto it = missing_.find(blocked);
        if (it == missing_.end()) it = missing_.emplace(blocked, Missing{now, std::nullopt, 0}).first;
        if (now < it->second.noticed + wait()) return std::nullopt;
        // Given up: skip to the next packet that starts a picture.
        if (synced_) ++frames_given_up_;
        committed_ = true;
        synced_ = false;
        gap_ = true;
        // Packets before the hole go with it. If a picture spans 10 to 15 and 12 is given up, 10
        // to 12 are dropped here, and 13 to 15 fall in the unsynced passes unless one of them
        // begins a picture.
        drop_through(blocked);
    }
    return std::nullopt;
}

// Returns the lowest missing numbers first and records each as requested now, so the caller has to
// send what it gets. With an RTT of 40 ms and no limit in effect, a loss is requested at 0, 60 and
// 120 ms and given up at 140 ms.
std::vector<std::int64_t> ReorderBuffer::take_nacks(Instant now, std::size_t limit) {
    std::vector<std::int64_t> due;
    if (!config_.nack) return due;
    const Duration give_up = wait();
    const Duration interval = nack_interval();
    for (auto& [sequence, m] : missing_) {
        if (due.size() >= limit) break;
        if (now >= m.noticed + give_up) continue;
        if (m.nacked && now < *m.nacked + interval) continue;
        m.nacked = now;
        ++m.nack_count;
        due.push_back(sequence);
    }
    return due;
}

std::optional<Instant> ReorderBuffer::next_deadline() const {
    if (missing_.empty()) return std::nullopt;
    const Duration give_up = wait();
    const Duration interval = nack_interval();
    // Losses show in sequence order, so the first missing packet is the first to be given up.
    Instant at = missing_.begin()->second.noticed + give_up;
    if (!config_.nack) return at;
    for (const auto& [sequence, m] : missing_) {
        // A loss not yet requested is due at once, at the time it was noticed.
        const Instant next_nack = m.nacked ? *m.nacked + interval : m.noticed;
        if (next_nack < m.noticed + give_up) at = std::min(at, next_nack);
    }
    return at;
}

}  // namespace vd_rtc::media
