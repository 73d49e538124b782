/*
 * Counts the packets of one RTP stream and derives loss and jitter from them. Each packet's
 * extended sequence number is checked against a sliding bitmap, so that duplicates and packets too
 * old to judge change no count. Loss is the difference between two points in time, the present
 * counters and an earlier Mark.
 */
#include "vd_rtc/media/receive_statistics.hpp"

#include <chrono>
#include <cmath>

namespace vd_rtc::media {

namespace {
constexpr std::int64_t kWindow = 32768;
}

ReceiveStatistics::ReceiveStatistics() : seen_(kWindow / 64) {}

bool ReceiveStatistics::seen(std::int64_t sequence) const {
    // The bitmap is a ring: 70000 % 32768 = 4464, which is word 69, bit 48. Numbers 32768 apart
    // share a bit, so on_packet must clear bits as the window advances.
    const auto bit = static_cast<std::uint64_t>(sequence) % kWindow;
    return seen_[bit / 64] >> (bit % 64) & 1;
}

void ReceiveStatistics::set_seen(std::int64_t sequence) {
    const auto bit = static_cast<std::uint64_t>(sequence) % kWindow;
    seen_[bit / 64] |= std::uint64_t{1} << (bit % 64);
}

void ReceiveStatistics::on_packet(vd_base::Instant now, std::int64_t sequence, std::uint32_t timestamp,
                                  std::size_t bytes, bool retransmitted, std::uint32_t clock_rate) {
    if (!base_) {
        base_ = sequence;
        highest_ = sequence;
    } else if (sequence > highest_) {
        // Forget the bits of the numbers the window moves over.
        const std::int64_t step = sequence - highest_;
        if (step >= kWindow) {
            std::fill(seen_.begin(), seen_.end(), 0);
        } else {
            // Skipped numbers are cleared too; a bit left from 32768 earlier would make their late
            // arrival look like a duplicate.
            for (std::int64_t i = highest_ + 1; i <= sequence; ++i) {
                const auto bit = static_cast<std::uint64_t>(i) % kWindow;
                seen_[bit / 64] &= ~(std::uint64_t{1} << (bit % 64));
            }
        }
        highest_ = sequence;
    } else if (highest_ - sequence >= kWindow) {
        return;  // too old to tell from a duplicate
    } else if (sequence < *base_) {
        base_ = sequence;
    }
    if (seen(sequence)) return;
    set_seen(sequence);
    ++received_;
    bytes_ += bytes;

    // A retransmission arrives a request later than its timestamp suggests, so it counts as
    // received but stays out of the jitter.
    if (retransmitted) return;
    const auto arrival = std::chrono::duration_cast<std::chrono::microseconds>(now.time_since_epoch()).count() *
                         static_cast<std::int64_t>(clock_rate) / 1'000'000;
    // RTP timestamps wrap; the transit difference is taken modulo 2^32 and read as signed.
    const std::int64_t transit = static_cast<std::int64_t>(static_cast<std::uint32_t>(arrival) - timestamp);
    if (last_transit_) {
        const auto d = static_cast<std::int32_t>(static_cast<std::uint32_t>(transit - *last_transit_));
        // Moves a sixteenth of the way to the new deviation: from 0, a deviation of 160 ticks
        // gives 10, and a following 0 gives 9.375.
        jitter_ += (std::abs(static_cast<double>(d)) - jitter_) / 16.0;
    }
    last_transit_ = transit;
}

std::optional<double> ReceiveStatistics::loss_since(const Mark& since) const {
    const std::int64_t expected = this->expected() - since.expected;
    if (expected <= 0) return std::nullopt;
    // Late packets from before the mark can make this negative, which is reported as 0. With 100
    // expected and 97 received the result is 0.03.
    const std::int64_t lost = expected - (received_ - since.received);
    return lost <= 0 ? 0.0 : static_cast<double>(lost) / static_cast<double>(expected);
}

}  // namespace vd_rtc::media
