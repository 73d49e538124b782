#pragma once
// The configuration the session sets: H.264 only, three profiles with RTX,
// statistics every second and 1 MiB of send buffer over all channels.

#include "vd_rtc/config.hpp"

namespace vd_rtc::testing {

inline Config session_config() {
    Config c;
    c.clear_codecs();
    c.add_h264({100, 101, true, true, 0x640c34});
    c.add_h264({102, 103, true, true, 0x42e034});
    c.add_h264({104, 105, true, true, 0x4d0034});
    c.stats_interval = std::chrono::seconds{1};
    c.send_buffer_limit = 1 << 20;
    return c;
}

}  // namespace vd_rtc::testing
