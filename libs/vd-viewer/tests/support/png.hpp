#pragma once
// PNG files made in the tests, from straight-alpha RGBA bytes.

#include <cstdint>
#include <string>
#include <vector>

namespace vd_viewer_test {

struct Rgba {
    std::uint8_t r, g, b, a;
};

std::vector<std::uint8_t> encode_png(int width, int height, const std::vector<Rgba>& pixels);
// The Base64 text of a PNG of one colour.
std::string solid_png_base64(int width, int height, Rgba colour);

}  // namespace vd_viewer_test
