// H.264 payloads, each behind a 1-byte length, depacketized as one access
// unit: whatever is accepted must be a run of start codes and NAL units.
#include "vd_rtc/media/h264_depacketizer.hpp"

#include <cstdlib>

using namespace vd_rtc::media;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::vector<std::uint8_t> out;
    h264::Depacketizer depacketizer(out);
    Bytes in(data, size);
    bool ok = true;
    std::size_t payload_bytes = 0;
    while (!in.empty() && ok) {
        const std::size_t length = std::min<std::size_t>(in.size() - 1, in[0]);
        const Bytes payload = in.subspan(1, length);
        (void)h264::begins_access_unit(payload);
        ok = depacketizer.push(payload);
        payload_bytes += payload.size();
        in = in.subspan(1 + length);
    }
    if (ok && depacketizer.complete() && !out.empty()) {
        if (out.size() < 5 || out[0] != 0 || out[1] != 0 || out[2] != 0 || out[3] != 1) std::abort();
        // A start code per NAL unit: a one-byte single NAL unit is the most it can grow.
        if (out.size() > payload_bytes * 5) std::abort();
    }
    return 0;
}
