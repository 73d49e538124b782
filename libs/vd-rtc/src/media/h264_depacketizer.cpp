#include "vd_rtc/media/h264_depacketizer.hpp"

namespace vd_rtc::media::h264 {

namespace {

constexpr std::uint8_t kStapA = 24, kFuA = 28;

// `first` is the byte after the NAL header: for a slice, first_mb_in_slice is its leading
// exp-Golomb code, and a set top bit is the code for 0.
bool starts_picture(std::uint8_t type, std::uint8_t first) {
    switch (type) {
        case 6:   // SEI
        case 7:   // SPS
        case 8:   // PPS
        case 9:   // access unit delimiter
        case 14:  // prefix NAL unit
        case 15:  // subset SPS
            return true;
        case 1:
        case 5: return (first & 0x80) != 0;
        default: return false;
    }
}

}  // namespace

bool begins_access_unit(Bytes p) {
    if (p.empty()) return false;
    const std::uint8_t type = p[0] & 0x1F;
    if (type >= 1 && type <= 23) return starts_picture(type, p.size() >= 2 ? p[1] : 0);
    if (type == kStapA) {
        // The first aggregated unit decides: 2 bytes of size, then its NAL header.
        if (p.size() < 4) return false;
        const std::uint8_t inner = p[3] & 0x1F;
        return starts_picture(inner, p.size() >= 5 ? p[4] : 0);
    }
    if (type == kFuA) {
        if (p.size() < 3 || !(p[1] & 0x80)) return false;
        return starts_picture(p[1] & 0x1F, p[2]);
    }
    return false;
}

void Depacketizer::start_code() {
    static constexpr std::uint8_t kStart[] = {0, 0, 0, 1};
    out_.insert(out_.end(), std::begin(kStart), std::end(kStart));
}

bool Depacketizer::push(Bytes p) {
    if (p.empty() || (p[0] & 0x80)) return false;  // forbidden_zero_bit set
    const std::uint8_t type = p[0] & 0x1F;
    if (type == kFuA) {
        if (p.size() < 3) return false;
        const bool start = p[1] & 0x80;
        const bool end = p[1] & 0x40;
        const std::uint8_t inner = p[1] & 0x1F;
        if (start) {
            if (in_fragment_) return false;  // the previous NAL unit never ended
            start_code();
            out_.push_back(static_cast<std::uint8_t>((p[0] & 0xE0) | inner));
            in_fragment_ = true;
            fragment_type_ = inner;
        } else if (!in_fragment_ || inner != fragment_type_) {
            return false;
        }
        out_.insert(out_.end(), p.begin() + 2, p.end());
        if (end) in_fragment_ = false;
        return true;
    }
    if (in_fragment_) return false;
    if (type >= 1 && type <= 23) {
        start_code();
        out_.insert(out_.end(), p.begin(), p.end());
        return true;
    }
    if (type == kStapA) {
        std::size_t i = 1;
        if (i == p.size()) return false;
        while (i < p.size()) {
            if (p.size() - i < 2) return false;
            const std::size_t size = std::size_t{p[i]} << 8 | p[i + 1];
            i += 2;
            if (size == 0 || p.size() - i < size) return false;
            start_code();
            out_.insert(out_.end(), p.begin() + static_cast<std::ptrdiff_t>(i),
                        p.begin() + static_cast<std::ptrdiff_t>(i + size));
            i += size;
        }
        return true;
    }
    return false;  // STAP-B, MTAP and FU-B belong to interleaved mode, which is not negotiated
}

}  // namespace vd_rtc::media::h264
