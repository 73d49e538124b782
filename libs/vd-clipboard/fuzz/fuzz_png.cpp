// The PNG reader: whatever it accepts stays within the pixel limit.
#include <vd_clipboard/dib.hpp>

#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    auto pic = vd_clipboard::dib::decode_png({data, size});
    if (!pic) return 0;
    if (std::uint64_t{pic->width} * pic->height > vd_clipboard::dib::PIXEL_LIMIT) std::abort();
    if (pic->rgba.size() != std::uint64_t{pic->width} * pic->height * 4) std::abort();
    (void)vd_clipboard::dib::rgba_to_dibv5(*pic);
    return 0;
}
