#include "vd_audio/receiver.hpp"

#include <vd_base/log.hpp>

#include <algorithm>
#include <cstdlib>

// The host's sound as a hostile host could send it. The input is a run of
// datagrams, each [flags][length: 16 bits, little-endian][bytes]: flag bit 0
// picks one of two senders, the other bits how many milliseconds passed
// before it arrived. Every datagram goes through the header, the Opus
// decoder and into the jitter buffer; nothing may crash, and the buffer
// never holds more than its ring.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace vd_audio;
    static const bool quiet = [] {
        vd_base::log::set_max_level(vd_base::log::Level::Error);
        return true;
    }();
    (void)quiet;
    Ticks now = 1000 * ticks_per_second;
    receiver::Receiver r{ClockRatio{}, now, libopus::sound};
    std::vector<float> out(512);
    std::size_t at = 0;
    while (at + 3 <= size) {
        const std::uint8_t flags = data[at];
        const std::size_t length = std::min<std::size_t>(data[at + 1] | (data[at + 2] << 8), size - at - 3);
        now += (flags >> 1) * ticks_per_ms;
        r.receive({data + at + 3, length}, flags & 1, now);
        at += 3 + length;
        r.jitter()->with([&](jitter::JitterBuffer& b) {
            if (b.fill() > jitter::capacity) std::abort();
            b.pull(out);
        });
    }
    (void)r.take_stats(now);
    return 0;
}
