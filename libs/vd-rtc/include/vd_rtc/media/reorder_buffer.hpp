#pragma once
// The packets of one video stream, put back in sequence order and cut into
// access units. A missing packet is asked for again (NACK) and waited for
// briefly; then its picture is given up and the next picture handed out is
// marked not contiguous, so that the decoder asks for a keyframe. A picture
// goes out as soon as it is whole: there is no playout delay beyond that wait.
//
// Sans-IO: every call takes the current instant.

#include "vd_base/time.hpp"
#include "vd_rtc/media/rtp_packet.hpp"

#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <vector>

namespace vd_rtc::media {

using vd_base::Duration;
using vd_base::Instant;
using namespace std::chrono_literals;

struct ReorderConfig {
    // How long a lost packet is waited for, counted from when the loss showed: before the
    // round-trip time is known, and then bounds around three round trips.
    Duration wait_without_rtt = 120ms;
    Duration min_wait = 40ms;
    Duration max_wait = 400ms;
    // How often a packet still missing is asked for again.
    Duration nack_interval_without_rtt = 40ms;
    Duration min_nack_interval = 10ms;
    // Without NACK nothing comes back: a gap is waited for only as long as reordering lasts.
    bool nack = true;
    Duration reorder_wait = 40ms;
    // Packets held at most (a picture of some 4.8 MB; each slot keeps its packet's buffer for
    // reuse); a jump in sequence numbers beyond this restarts the stream.
    std::size_t capacity = 4096;
};

struct AssembledFrame {
    Instant network_time;  // arrival of the frame's first packet to arrive
    std::uint32_t rtp_timestamp = 0;
    std::vector<std::uint8_t> access_unit;
    bool contiguous = true;
};

class ReorderBuffer {
public:
    explicit ReorderBuffer(ReorderConfig config = {});

    enum class Insert { Stored, Duplicate, Late };
    // `sequence` is unwrapped; `retransmitted` marks a packet recovered from RTX, whose arrival
    // after our NACK measures the round trip.
    Insert insert(Instant now, std::int64_t sequence, std::uint32_t timestamp, bool marker, Bytes payload,
                  bool retransmitted = false);

    // The next whole access unit, or nothing until one is whole or given up. Call after each
    // insert and timeout until it gives nothing.
    std::optional<AssembledFrame> pop_frame(Instant now);

    // Sequence numbers to ask for now, oldest first, each at most once per NACK interval.
    // Marks them as asked for.
    std::vector<std::int64_t> take_nacks(Instant now, std::size_t limit = 256);

    // The next instant at which a give-up or a repeated NACK is due.
    std::optional<Instant> next_deadline() const;

    std::optional<Duration> rtt() const { return rtt_; }
    void set_rtt(Duration rtt) { rtt_ = rtt; }

    std::uint64_t frames_given_up() const { return frames_given_up_; }

private:
    struct Slot {
        bool used = false;
        std::int64_t sequence = 0;
        std::uint32_t timestamp = 0;
        bool marker = false;
        Instant arrival;
        std::vector<std::uint8_t> payload;
    };
    struct Missing {
        Instant noticed;
        std::optional<Instant> nacked;
        int nack_count = 0;
    };

    Slot& slot(std::int64_t sequence) { return slots_[static_cast<std::size_t>(sequence) & mask_]; }
    const Slot* find(std::int64_t sequence) const;
    void drop_through(std::int64_t sequence);
    void restart(std::int64_t sequence);
    Duration wait() const;
    Duration nack_interval() const;
    std::optional<AssembledFrame> assemble(std::int64_t first, std::int64_t last);

    ReorderConfig config_;
    std::vector<Slot> slots_;
    std::size_t mask_;
    // Every packet up to floor_ is handed out or given up; when synced_, floor_ + 1 starts a picture.
    std::optional<std::int64_t> floor_;
    std::int64_t highest_ = 0;
    bool synced_ = false;
    bool gap_ = false;
    // Until a picture is handed out or a loss given up, a packet from before the first one
    // received may still arrive (the stream's first packets reordered): the floor then moves
    // back to take it. `start_gap_` is what `gap_` was when that period began.
    bool committed_ = false;
    bool start_gap_ = false;
    // How far from floor_ + 1 the packets are known present and of one picture.
    std::int64_t scanned_ = 0;
    std::map<std::int64_t, Missing> missing_;
    std::optional<Duration> rtt_;
    std::uint64_t frames_given_up_ = 0;
};

}  // namespace vd_rtc::media
