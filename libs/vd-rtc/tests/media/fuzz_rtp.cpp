// RTP packets from the network through the whole receive path: the reader,
// the routing, the reorder buffer and the depacketizer. The input is a run of
// packets, each behind a 2-byte length and a byte of elapsed milliseconds.
#include "vd_rtc/media/video_receiver.hpp"

#include <cstdlib>

using namespace vd_rtc::media;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    VideoReceiverConfig config;
    config.local_ssrc = 1;
    config.mid_extension_id = 4;
    config.streams.push_back(VideoStreamConfig{"0", {102}, {{103, 102}}, {}, {}});
    config.reorder.capacity = 64;  // small, so that jumps and restarts are reached
    Instant now{};
    VideoReceiver receiver(config, now);
    Bytes in(data, size);
    while (in.size() >= 3) {
        const std::size_t length = std::min<std::size_t>(in.size() - 3, std::size_t{in[0]} << 8 | in[1]);
        now += std::chrono::milliseconds(in[2]);
        const Bytes packet = in.subspan(3, length);
        if (auto p = read_rtp(packet)) {
            for (int id = 0; id < 256; ++id) {
                if (auto e = find_extension(*p, static_cast<std::uint8_t>(id))) {
                    if (e->data() < packet.data() || e->data() + e->size() > packet.data() + packet.size()) std::abort();
                }
            }
        }
        receiver.handle_rtp(now, packet);
        receiver.handle_timeout(now);
        while (auto out = receiver.poll_output()) {
            if (auto* frame = std::get_if<MediaData>(&*out)) {
                if (frame->access_unit.size() < 5) std::abort();  // at least a start code and a header
            }
        }
        in = in.subspan(3 + length);
    }
    return 0;
}
