#pragma once
// Reception statistics of one RTP source as RFC 3550 (section 6.4.1 and
// appendix A.3, A.8) defines them: packets expected from the sequence range,
// packets received (each counted once, retransmissions included), the loss
// since a previous look and the interarrival jitter.

#include "vd_base/time.hpp"

#include <cstdint>
#include <optional>
#include <vector>

namespace vd_rtc::media {

class ReceiveStatistics {
public:
    // A look at the counters, so that a fraction lost can be taken over any interval.
    struct Mark {
        std::int64_t expected = 0;
        std::int64_t received = 0;
    };

    ReceiveStatistics();

    // `sequence` is unwrapped. Retransmitted packets count as received but, arriving late on
    // purpose, say nothing about jitter.
    void on_packet(vd_base::Instant now, std::int64_t sequence, std::uint32_t timestamp, std::size_t bytes,
                   bool retransmitted, std::uint32_t clock_rate = 90000);

    bool any() const { return base_.has_value(); }
    std::int64_t expected() const { return any() ? highest_ - *base_ + 1 : 0; }
    std::int64_t received() const { return received_; }
    std::int64_t lost() const { return expected() - received_; }
    std::uint64_t bytes() const { return bytes_; }
    // Extended highest sequence number as the receiver report writes it.
    std::uint32_t extended_highest() const { return static_cast<std::uint32_t>(highest_); }
    // Interarrival jitter in RTP timestamp units.
    double jitter() const { return jitter_; }

    Mark mark() const { return {expected(), received_}; }
    // Lost share of the packets expected since `since` (0 to 1); nothing when none were expected.
    std::optional<double> loss_since(const Mark& since) const;

private:
    bool seen(std::int64_t sequence) const;
    void set_seen(std::int64_t sequence);

    std::optional<std::int64_t> base_;
    std::int64_t highest_ = 0;
    std::int64_t received_ = 0;
    std::uint64_t bytes_ = 0;
    double jitter_ = 0;
    std::optional<std::int64_t> last_transit_;
    // One bit per sequence number of the last 32,768, to count a duplicate once.
    std::vector<std::uint64_t> seen_;
};

}  // namespace vd_rtc::media
