#pragma once
// What the caller sets on a peer before creating it: the video formats it can
// receive, how often statistics are reported, how many bytes may wait to be
// sent over all data channels together, and how to wake its owner.

#include "vd_base/time.hpp"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

namespace vd_rtc {

// One H.264 payload format at the 90 kHz clock.
struct H264Format {
    std::uint8_t payload_type = 102;
    std::optional<std::uint8_t> rtx_payload_type;
    bool packetization_mode_1 = true;
    bool level_asymmetry_allowed = true;
    std::uint32_t profile_level_id = 0x42e01f;  // three bytes: profile_idc, constraints, level_idc
};

struct Config {
    // Constrained Baseline, level 3.1, packetization-mode 1, with RTX.
    std::vector<H264Format> h264{H264Format{102, 103, true, true, 0x42e01f}};
    vd_base::Duration stats_interval = std::chrono::seconds{1};
    // Over all data channels of the peer; a write past it is "not written".
    std::size_t send_buffer_limit = 128 * 1024;
    // Runs on another peer's thread when that peer's call into the SCTP stack
    // (one for the process) left packets or messages for this one, which
    // would otherwise wait for this peer's next deadline: poll it now. It must
    // not call into the peer, and may run after the peer has gone, so it holds
    // what it needs by value.
    std::function<void()> wake;

    void clear_codecs() { h264.clear(); }
    void add_h264(const H264Format& format) { h264.push_back(format); }
};

}  // namespace vd_rtc
