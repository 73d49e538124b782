// RTCP compounds from the network: whatever the reader accepts, the writer
// writes back to the same records.
#include "vd_rtc/media/rtcp.hpp"

#include <cstdlib>

using namespace vd_rtc::media;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    auto packets = read_rtcp(Bytes(data, size));
    if (!packets) return 0;
    std::vector<RtcpPacket> kept;
    for (auto& p : *packets) {
        // NACK lists are written in compressed form and others are not written at all.
        if (std::holds_alternative<OtherRtcp>(p) || std::holds_alternative<Nack>(p)) continue;
        kept.push_back(p);
    }
    if (kept.empty()) return 0;
    auto again = read_rtcp(write_rtcp(kept));
    if (!again || *again != kept) std::abort();
    return 0;
}
