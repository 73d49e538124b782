// Access units come from the network: whatever the bytes, splitting and
// parsing must stay inside them and any SPS that parses must be within bounds.

#include "vd_media/h264.hpp"

#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    namespace h264 = vd_media::h264;
    std::span<const std::uint8_t> au{data, size};
    std::size_t total = 0;
    for (auto nal : h264::split_nals(au)) {
        if (nal.empty() || nal.data() < data || nal.data() + nal.size() > data + size) std::abort();
        total += nal.size();
        if (auto sps = h264::parse_sps(nal)) {
            if (sps->width > h264::max_dimension || sps->height > h264::max_dimension) std::abort();
        }
    }
    if (total > size) std::abort();
    (void)h264::is_keyframe(au);
    // The whole input as one NAL unit reaches the SPS reader without start codes.
    if (size > 0) {
        std::vector<std::uint8_t> sps(data, data + size);
        sps[0] = 0x67;
        (void)h264::parse_sps(sps);
    }
    return 0;
}
