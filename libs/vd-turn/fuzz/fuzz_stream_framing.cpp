#include "vd_turn/stream_framing.hpp"

#include <cstdlib>

// The input is cut into reads by its own bytes, so that frames split across
// reads in every way; every frame must be a whole frame by its own header.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace vd_turn::stream_framing;
    FrameReader reader;
    std::size_t at = 0;
    std::size_t taken = 0;
    while (at < size) {
        std::size_t n = std::min<std::size_t>(size - at, 1 + data[at] % 64);
        reader.append({data + at, n});
        at += n;
        for (;;) {
            auto f = reader.next();
            if (std::holds_alternative<InvalidHeader>(f)) return 0;
            if (std::holds_alternative<std::monostate>(f)) break;
            auto frame = std::get<std::span<const std::uint8_t>>(f);
            if (frame.size() < 4) std::abort();
            std::size_t length = static_cast<std::size_t>((frame[2] << 8) | frame[3]);
            std::size_t expected = frame[0] <= 0x3F ? 20 + length : 4 + length;
            if (frame[0] > 0x7F || frame.size() != expected) std::abort();
            taken += padded(frame.size());
        }
        reader.compact();
        if (taken + reader.queued() != at) std::abort();
    }
    return 0;
}
