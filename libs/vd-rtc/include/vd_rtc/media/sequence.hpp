#pragma once
// RTP sequence numbers are 16 bits and wrap every 65,536 packets (about ten
// seconds of a busy video stream); everything after the parser works on the
// unwrapped 64-bit form so that ordering and gaps need no modular arithmetic.

#include <cstdint>
#include <optional>

namespace vd_rtc::media {

// The unwrapped value of the first number seen is this much above it, so that packets
// that arrive late from before the first stay positive.
inline constexpr std::int64_t kUnwrapOrigin = std::int64_t{1} << 16;

class SequenceUnwrapper {
public:
    // The unwrapped value closest to the highest one seen so far: a packet up to 32,767
    // behind it is late, not a wrap.
    std::int64_t unwrap(std::uint16_t sequence) {
        if (!last_) {
            last_ = std::int64_t{sequence} + kUnwrapOrigin;
            return *last_;
        }
        const auto delta = static_cast<std::int16_t>(static_cast<std::uint16_t>(sequence - static_cast<std::uint16_t>(*last_)));
        const std::int64_t value = *last_ + delta;
        if (value > *last_) last_ = value;
        return value;
    }

private:
    std::optional<std::int64_t> last_;
};

}  // namespace vd_rtc::media
