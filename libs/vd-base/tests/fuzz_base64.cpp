#include "vd_base/base64.hpp"

#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view text{reinterpret_cast<const char*>(data), size};
    if (auto bytes = vd_base::base64::decode(text)) {
        // Strict decoding means one text per byte string.
        if (vd_base::base64::encode(*bytes) != text) std::abort();
    }
    return 0;
}
