// The known-hosts reader on arbitrary bytes: what it reads, it writes back
// to a text that reads the same.

#include "vd_launcher/computers/known_hosts.hpp"

#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    auto hosts = VornDesktop::computers::read_known_hosts({reinterpret_cast<const char*>(data), size});
    if (!hosts) return 0;
    auto again = VornDesktop::computers::read_known_hosts(VornDesktop::computers::known_hosts_text(*hosts));
    if (!again || *again != *hosts) std::abort();
    return 0;
}
