// The host probe's reading of an answer, on arbitrary bytes.

#include "vd_signal/host_info.hpp"

#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size > vd_signal::host_info_read_limit) return 0;
    auto info = vd_signal::read_host_info_response({reinterpret_cast<const char*>(data), size});
    if (info && info->app != "vdhost") std::abort();
    return 0;
}
