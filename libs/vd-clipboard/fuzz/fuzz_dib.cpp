// The bitmap reader with every header field hostile, and the PNG it becomes.
#include <vd_clipboard/dib.hpp>

#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    auto pic = vd_clipboard::dib::decode_dib({data, size});
    if (!pic) return 0;
    if (std::uint64_t{pic->width} * pic->height > vd_clipboard::dib::PIXEL_LIMIT) std::abort();
    if (pic->rgba.size() != std::uint64_t{pic->width} * pic->height * 4) std::abort();
    if (pic->rgba.size() <= (1u << 16)) (void)vd_clipboard::dib::encode_png(*pic);
    return 0;
}
