#pragma once

#include <sodium.h>

#include <mutex>
#include <stdexcept>

namespace vd_crypto::detail {

inline void sodium() {
    static std::once_flag once;
    std::call_once(once, [] {
        if (sodium_init() < 0) throw std::runtime_error("libsodium could not start");
    });
}

}  // namespace vd_crypto::detail
