// The WebSocket frame reader on arbitrary server bytes, fed in pieces of a
// size taken from the input, with the product's limits and with small ones.

#include "vd_base/utf8.hpp"
#include "vd_signal/ws/frame.hpp"

#include <cstdlib>

namespace {

void run(const std::uint8_t* data, std::size_t size, vd_signal::ws::Limits limits, std::size_t step) {
    vd_signal::ws::Reader reader{limits};
    bool failed = false;
    for (std::size_t at = 0; at < size && !failed; at += step) {
        auto n = std::min(step, size - at);
        reader.feed({reinterpret_cast<const std::byte*>(data + at), n});
        for (;;) {
            auto m = reader.next();
            if (!m) {
                failed = true;
                auto again = reader.next();
                if (again || again.error().text != m.error().text) std::abort();
                break;
            }
            if (!*m) break;
            const auto& msg = **m;
            if (msg.payload.size() > limits.max_message) std::abort();
            if (msg.kind == vd_signal::ws::MessageKind::Text && !vd_base::utf8::valid(msg.payload)) std::abort();
            if ((msg.kind == vd_signal::ws::MessageKind::Ping || msg.kind == vd_signal::ws::MessageKind::Pong) &&
                msg.payload.size() > 125)
                std::abort();
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    std::size_t step = 1 + data[0] % 64;
    run(data + 1, size - 1, {}, step);
    run(data + 1, size - 1, {.read_buffer = 4096, .write_buffer = 4096, .max_message = 300, .max_frame = 200}, step);
    // Lossy decoding always gives valid text.
    std::string_view text{reinterpret_cast<const char*>(data), size};
    if (!vd_base::utf8::valid(vd_base::utf8::lossy(text))) std::abort();
    return 0;
}
