/*
 * Turns RGBA pixels into PNG bytes in memory through libspng, and into Base64 text for a picture
 * of one colour.
 */
#include "png.hpp"

#include <vd_base/base64.hpp>

#include <spng.h>

#include <cstdlib>
#include <stdexcept>

namespace vd_viewer_test {

std::vector<std::uint8_t> encode_png(int width, int height, const std::vector<Rgba>& pixels) {
    spng_ctx* ctx = spng_ctx_new(SPNG_CTX_ENCODER);
    spng_set_option(ctx, SPNG_ENCODE_TO_BUFFER, 1);
    spng_ihdr ihdr{};
    ihdr.width = static_cast<std::uint32_t>(width);
    ihdr.height = static_cast<std::uint32_t>(height);
    ihdr.bit_depth = 8;
    ihdr.color_type = SPNG_COLOR_TYPE_TRUECOLOR_ALPHA;
    spng_set_ihdr(ctx, &ihdr);
    // The length is in bytes, four to a pixel, and has to match width times height in the header
    // or the encoder returns an error.
    int err = spng_encode_image(ctx, pixels.data(), pixels.size() * 4, SPNG_FMT_PNG, SPNG_ENCODE_FINALIZE);
    std::size_t size = 0;
    // The buffer now belongs to the caller, so it outlives the context and is released with free
    // after the copy.
    void* buf = err ? nullptr : spng_get_png_buffer(ctx, &size, &err);
    spng_ctx_free(ctx);
    if (!buf) throw std::runtime_error(std::string{"encode png: "} + spng_strerror(err));
    std::vector<std::uint8_t> out(static_cast<std::uint8_t*>(buf), static_cast<std::uint8_t*>(buf) + size);
    std::free(buf);
    return out;
}

std::string solid_png_base64(int width, int height, Rgba colour) {
    // Widened before multiplying, so that the product isn't computed in int.
    auto png = encode_png(width, height, std::vector<Rgba>(static_cast<std::size_t>(width) * static_cast<std::size_t>(height), colour));
    return vd_base::base64::encode(png);
}

}  // namespace vd_viewer_test
