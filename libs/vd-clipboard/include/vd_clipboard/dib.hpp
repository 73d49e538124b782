#pragma once
// Images travel as PNG; other applications often hold device-independent
// bitmaps. These read bitmap data into a picture and write a picture as a
// 32-bit BITMAPV5HEADER bitmap; PNG goes through libspng. Every size is
// computed in 64 bits and checked against the data before it is used, and
// the pixel limit bounds the picture buffer at 256 MiB of RGBA.

#include "vd_clipboard/item.hpp"

#include <cstdint>
#include <optional>
#include <span>

namespace vd_clipboard::dib {

inline constexpr std::uint64_t PIXEL_LIMIT = 67108864;
// The PNG decoder's memory for chunks; the pixel limit bounds the image itself.
inline constexpr std::size_t PNG_MEMORY_LIMIT = 67108864;

struct Picture {
    Bytes rgba;  // straight alpha, rows top to bottom, no gaps
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    bool transparent = false;

    bool operator==(const Picture&) const = default;
};

std::optional<Picture> decode_dib(std::span<const std::uint8_t> data);
std::optional<Bytes> encode_png(const Picture& picture);
std::optional<Picture> decode_png(std::span<const std::uint8_t> png);
Bytes rgba_to_dibv5(const Picture& picture);
std::optional<Bytes> dib_to_png(std::span<const std::uint8_t> data);

}  // namespace vd_clipboard::dib
