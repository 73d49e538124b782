#include "vd_proto/cloud.hpp"

#include <cstdlib>

// A sniffed message is written and sniffed again to the same message; a text
// without the marker is never one.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view text{reinterpret_cast<const char*>(data), size};
    auto message = vd_proto::cloud::BrokerMessage::sniff(text);
    if (!message) return 0;
    if (text.find(vd_proto::cloud::broker_marker) == std::string_view::npos) std::abort();
    std::string written = message->to_json();
    auto again = vd_proto::cloud::BrokerMessage::sniff(written);
    if (!again || !(*again == *message) || again->to_json() != written) std::abort();
    return 0;
}
