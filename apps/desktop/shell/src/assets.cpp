/*
 * Looks up a packed file by its exact path and unpacks it with Brotli, giving nothing for an
 * unknown path or data that does not unpack whole.
 */
#include "vd_launcher/assets.hpp"

#include <brotli/decode.h>

namespace vd_launcher::shell {

std::optional<std::string> open_asset(AssetTable table, std::string_view path, std::string_view* mime) {
    for (const auto& a : table) {
        if (a.path != path) continue;
        std::string out(a.original_size, '\0');
        std::size_t size = out.size();
        // `size` goes in as the room in `out` and comes back as the bytes written, so an entry
        // that unpacks short is refused too.
        if (BrotliDecoderDecompress(a.size, a.data, &size, reinterpret_cast<std::uint8_t*>(out.data())) !=
                BROTLI_DECODER_RESULT_SUCCESS ||
            size != a.original_size) {
            return std::nullopt;
        }
        if (mime) *mime = a.mime;
        return out;
    }
    return std::nullopt;
}

}  // namespace vd_launcher::shell
