/*
 * Feeds arbitrary bytes to the cursor reader and aborts if an accepted shape holds a number that
 * is not finite or a refusal comes without a reason.
 */
#include "vd_proto/input.hpp"

#include <cmath>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view text{reinterpret_cast<const char*>(data), size};
    auto shape = vd_proto::input::CursorShape::from_json(text);
    if (shape) {
        // The reader takes only finite numbers.
        for (double v : {shape->w, shape->h, shape->hx, shape->hy, shape->sw}) {
            if (!std::isfinite(v)) std::abort();
        }
    } else if (shape.error().what.empty()) {
        std::abort();
    }
    return 0;
}
