#pragma once
// Pictures in both forms the decoder gives out, for comparing and for
// feeding the presenter.

#include <cstring>
#include <vector>

#include "vd_media_win/decode.hpp"

namespace vd_media_win_test {

// The picture's planes as contiguous NV12, whichever form it came in.
inline std::vector<std::uint8_t> nv12_bytes(const vd_media_win::decode::DecodedPicture& p) {
    const std::size_t w = p.width, h = p.height;
    if (const auto* cpu = std::get_if<vd_media_win::decode::Cpu>(&p.planes)) return {cpu->bytes.begin(), cpu->bytes.end()};
    const auto& f = std::get<vd_media_win::decode::Frame>(p.planes).planes;
    std::vector<std::uint8_t> out(w * h * 3 / 2);
    for (std::size_t r = 0; r < h; ++r) std::memcpy(out.data() + r * w, f.y + r * f.y_pitch, w);
    for (std::size_t r = 0; r < h / 2; ++r) {
        std::uint8_t* row = out.data() + w * h + r * w;
        for (std::size_t i = 0; i < w / 2; ++i) {
            row[2 * i] = f.v ? f.u[r * f.chroma_pitch + i] : f.u[r * f.chroma_pitch + 2 * i];
            row[2 * i + 1] = f.v ? f.v[r * f.chroma_pitch + i] : f.u[r * f.chroma_pitch + 2 * i + 1];
        }
    }
    return out;
}

// A frame-form picture over planes the test owns: the sample keeps them.
class HeldPlanes final : public vd_media_win::transform::OutputSample {
public:
    std::vector<std::uint8_t> y, u, v;
    vd_media_win::transform::Planes planes;
    std::expected<vd_media_win::transform::Planes, vd_media_win::transform::Failure> lock() override { return planes; }
    bool from_hardware() const override { return false; }
};

// The same picture as a frame in the layout asked for (planar or interleaved
// chroma), with row pitches wider than the picture.
inline vd_media_win::decode::DecodedPicture as_frame(const vd_media_win::decode::DecodedPicture& p, bool planar) {
    auto nv12 = nv12_bytes(p);
    auto held = std::make_shared<HeldPlanes>();
    const std::size_t w = p.width, h = p.height, pitch = w + 48, cpitch = planar ? w / 2 + 24 : w + 48;
    held->y.resize(pitch * h);
    held->u.resize(cpitch * h / 2);
    if (planar) held->v.resize(cpitch * h / 2);
    for (std::size_t r = 0; r < h; ++r) std::memcpy(held->y.data() + r * pitch, nv12.data() + r * w, w);
    for (std::size_t r = 0; r < h / 2; ++r) {
        const std::uint8_t* src = nv12.data() + w * h + r * w;
        if (!planar) {
            std::memcpy(held->u.data() + r * cpitch, src, w);
            continue;
        }
        for (std::size_t i = 0; i < w / 2; ++i) {
            held->u[r * cpitch + i] = src[2 * i];
            held->v[r * cpitch + i] = src[2 * i + 1];
        }
    }
    held->planes = {held->y.data(), static_cast<std::ptrdiff_t>(pitch), held->u.data(),
                    planar ? held->v.data() : nullptr, static_cast<std::ptrdiff_t>(cpitch), p.width, p.height};
    auto out = p;
    out.planes = vd_media_win::decode::Frame{held->planes, held};
    return out;
}

}  // namespace vd_media_win_test
