#include "vd_proto/signal.hpp"

#include <cstdlib>

// A received text that reads is written and read again to the same message.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view text{reinterpret_cast<const char*>(data), size};
    auto message = vd_proto::signal::SignalMessage::from_json(text);
    if (!message) return 0;
    std::string written = message->to_json();
    auto again = vd_proto::signal::SignalMessage::from_json(written);
    if (!again || !(*again == *message)) std::abort();
    if (again->to_json() != written) std::abort();
    return 0;
}
