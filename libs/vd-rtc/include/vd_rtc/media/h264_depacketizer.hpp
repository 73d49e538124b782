#pragma once
// H.264 over RTP (RFC 6184, packetization mode 1: single NAL units, STAP-A
// and FU-A) back into the Annex-B byte stream the decoder reads: every NAL
// unit of an access unit behind a 00 00 00 01 start code.

#include "vd_rtc/media/rtp_packet.hpp"

#include <cstdint>
#include <vector>

namespace vd_rtc::media::h264 {

// Whether the payload's first NAL unit can only stand at the start of an access unit: an
// access unit delimiter, SPS, PPS or SEI, or the first slice of a picture (first_mb_in_slice
// 0). After a loss this tells where the next whole picture begins.
bool begins_access_unit(Bytes payload);

// Rebuilds the NAL units of one access unit from its RTP payloads in sequence order.
class Depacketizer {
public:
    explicit Depacketizer(std::vector<std::uint8_t>& out) : out_(out) {}

    // False for a payload that cannot be part of a well-formed access unit (an empty or
    // truncated payload, an unsupported packet type, a fragment without its start): the
    // unit must then be given up.
    bool push(Bytes payload);
    // True when the last fragmented NAL unit was closed by its end fragment.
    bool complete() const { return !in_fragment_; }

private:
    void start_code();
    std::vector<std::uint8_t>& out_;
    bool in_fragment_ = false;
    std::uint8_t fragment_type_ = 0;
};

}  // namespace vd_rtc::media::h264
