/*
 * Gives the wall clock in whole Unix seconds, with a clock set before 1970 read as 0.
 */
#include "vd_launcher/computers/options.hpp"

#include <algorithm>

namespace VornDesktop::computers {
std::int64_t unix_now() {
    const auto since = std::chrono::system_clock::now().time_since_epoch();
    return std::max<std::int64_t>(0, std::chrono::duration_cast<std::chrono::seconds>(since).count());
}

}  // namespace VornDesktop::computers
