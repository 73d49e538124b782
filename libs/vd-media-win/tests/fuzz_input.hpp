#pragma once
// The decoder fuzz target's input form, shared with the tests that replay what
// it found: access units as a 2-byte big-endian length and that many bytes (a
// length past the end takes the rest), at most eight of them. And its oracle:
// a picture the decoder hands out can be read, row by row, at its width.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "vd_media_win/decode.hpp"

namespace vd_media_win_test {

inline std::vector<std::span<const std::uint8_t>> fuzz_units(std::span<const std::uint8_t> input) {
    std::vector<std::span<const std::uint8_t>> units;
    std::size_t at = 0;
    while (at + 2 <= input.size() && units.size() < 8) {
        const std::size_t n = std::min<std::size_t>((std::size_t{input[at]} << 8) | input[at + 1], input.size() - at - 2);
        units.push_back(input.subspan(at + 2, n));
        at += 2 + n;
    }
    return units;
}

// Touches the last byte of every row the presenter would read; false when the
// picture's own figures already say it cannot be read.
inline bool rows_readable(const vd_media_win::decode::DecodedPicture& p) {
    if (p.width == 0 || p.height == 0 || p.width % 2 || p.height % 2) return false;
    const std::uint64_t luma = std::uint64_t{p.width} * p.height;
    if (auto* cpu = std::get_if<vd_media_win::decode::Cpu>(&p.planes)) return cpu->bytes.size() == luma + luma / 2;
    const auto& f = std::get<vd_media_win::decode::Frame>(p.planes).planes;
    if (f.width < p.width || f.height < p.height || f.y == nullptr || f.u == nullptr) return false;
    volatile std::uint8_t sink = 0;
    for (std::uint32_t r = 0; r < p.height; ++r) sink = sink + f.y[r * f.y_pitch + p.width - 1];
    for (std::uint32_t r = 0; r < p.height / 2; ++r) {
        sink = sink + f.u[r * f.chroma_pitch + (f.v ? p.width / 2 : p.width) - 1];
        if (f.v) sink = sink + f.v[r * f.chroma_pitch + p.width / 2 - 1];
    }
    return true;
}

}  // namespace vd_media_win_test
