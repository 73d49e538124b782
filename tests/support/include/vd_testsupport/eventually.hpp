#pragma once
// Waiting for something a real peer or another thread brings about, with a
// limit, instead of sleeping a fixed time.

#include <chrono>
#include <functional>
#include <thread>

namespace vd_testsupport {

inline bool eventually(const std::function<bool()>& done, std::chrono::milliseconds limit = std::chrono::seconds{10}) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds{20});
    }
    return true;
}

}  // namespace vd_testsupport
