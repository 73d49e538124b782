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
            if (p->width % 2 || p->height % 2) std::abort();
            if (auto* cpu = std::get_if<vd_media_win::decode::Cpu>(&p->planes)) {
                if (cpu->bytes.size() != luma + luma / 2) std::abort();
            } else {
                // Touch the last byte of every row the presenter would read.
                const auto& f = std::get<vd_media_win::decode::Frame>(p->planes).planes;
                if (f.width < p->width || f.height < p->height) std::abort();
                volatile std::uint8_t sink = 0;
                for (std::uint32_t r = 0; r < p->height; ++r) sink = sink + f.y[r * f.y_pitch + p->width - 1];
                for (std::uint32_t r = 0; r < p->height / 2; ++r) {
                    sink = sink + f.u[r * f.chroma_pitch + (f.v ? p->width / 2 : p->width) - 1];
                    if (f.v) sink = sink + f.v[r * f.chroma_pitch + p->width / 2 - 1];
                }
            }
        }
        at += 2 + n;
    }
    return 0;
}
