#include "vd_proto/media.hpp"

#include <cstdlib>
#include <cstring>

// What parses encodes back to the very bytes it came from.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    auto packet = vd_proto::MediaHeader::parse(std::span<const std::uint8_t>(data, size));
    if (!packet) {
        if (size >= vd_proto::MediaHeader::size && data[0] == vd_proto::MediaHeader::version) std::abort();
        return 0;
    }
    auto bytes = vd_proto::MediaHeader::encode(*packet);
    if (bytes.size() != size || std::memcmp(bytes.data(), data, size) != 0) std::abort();
    return 0;
}
