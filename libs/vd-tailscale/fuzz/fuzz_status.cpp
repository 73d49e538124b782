// The reader of "status --json" and of the tool's times, on arbitrary bytes.

#include "vd_base/json_reader.hpp"
#include "vd_tailscale/status.hpp"

#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text{reinterpret_cast<const char*>(data), size};
    (void)vd_tailscale::parse_time(text);
    auto doc = vd_base::json::parse(text);
    if (!doc) return 0;
    const auto nodes = vd_tailscale::parse_nodes(*doc);
    for (std::size_t i = 0; i < nodes.size(); ++i) {
        const auto& n = nodes[i];
        // Only the first node may be this computer, and it is always online.
        if (n.is_self && (i != 0 || !n.online)) std::abort();
        if (n.host_name.empty() && !n.ip.empty()) std::abort();
        if (n.last_seen && *n.last_seen <= 0) std::abort();
    }
    return 0;
}
