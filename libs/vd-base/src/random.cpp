/*
 * Fills a buffer from the kernel's random source and returns only once it is full; if the source
 * fails, the process logs the error and aborts instead of going on with partly filled bytes.
 */
#include "vd_base/random.hpp"

#include "vd_base/log.hpp"

#include <sys/random.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace vd_base {

void random_bytes(std::span<std::byte> out) {
    std::size_t done = 0;
    while (done < out.size()) {
        const auto n = ::getrandom(out.data() + done, out.size() - done, 0);
        if (n < 0) {
            if (errno == EINTR) continue;
            log::error("vd_base", "random source: {}", std::strerror(errno));
            std::abort();
        }
        // getrandom may give fewer bytes than asked for, so the loop carries on from there.
        done += static_cast<std::size_t>(n);
    }
}

void random_bytes(std::span<std::uint8_t> out) { random_bytes(std::as_writable_bytes(out)); }

}  // namespace vd_base
