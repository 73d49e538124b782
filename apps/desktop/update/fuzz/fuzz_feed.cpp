// The update feed comes from the network unsigned: reading it, choosing a
// release and naming its installer must hold for any bytes.

#include "vd_launcher/update/feed.hpp"

#include <cstddef>
#include <cstdint>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace VornDesktop::updater;
    auto feed = parse_feed(std::string_view{reinterpret_cast<const char*>(data), size});
    if (!feed) return 0;
    if (auto chosen = choose_release(*feed, 27, {6, 1, 0})) {
        (void)release_is_consistent(*chosen, "https://vorndesktop.com");
        (void)installer_name(*chosen);
        (void)require_https(*chosen);
    }
    (void)system_version_of(feed->version);
    return 0;
}
