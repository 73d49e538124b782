// Access units from the network through the whole decoder on libavcodec:
// whatever SPS a unit claims and whatever the slices decode to, the picture is
// copied within both. Input: units as a 2-byte big-endian length and bytes.

#include "vd_media_win/decode.hpp"

#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    vd_media_win::decode::Decoder decoder{std::nullopt};
    std::size_t at = 0;
    int units = 0;
    while (at + 2 <= size && units++ < 8) {
        const std::size_t n = std::min<std::size_t>((std::size_t{data[at]} << 8) | data[at + 1], size - at - 2);
        auto out = decoder.decode({data + at + 2, n});
        if (auto* p = std::get_if<vd_media_win::decode::DecodedPicture>(&out)) {
            const std::uint64_t luma = std::uint64_t{p->width} * p->height;
            if (p->planes.bytes.size() != luma + luma / 2 || p->width % 2 || p->height % 2) std::abort();
        }
        at += 2 + n;
    }
    return 0;
}
