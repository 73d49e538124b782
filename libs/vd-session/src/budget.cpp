#include "vd_session/budget.hpp"

#include <limits>

namespace vd_session {

void Budget::consume(std::uint64_t n) {
    {
        std::lock_guard lock{mutex_};
        count_ = n > count_ ? 0 : count_ - n;
    }
    fell_.notify_all();
}

void Budget::add(std::uint64_t n) {
    std::lock_guard lock{mutex_};
    count_ = n > std::numeric_limits<std::uint64_t>::max() - count_ ? std::numeric_limits<std::uint64_t>::max()
                                                                      : count_ + n;
}

std::uint64_t Budget::count() const {
    std::lock_guard lock{mutex_};
    return count_;
}

bool Budget::wait_at_most(std::uint64_t limit, std::chrono::steady_clock::duration timeout) {
    std::unique_lock lock{mutex_};
    return fell_.wait_for(lock, timeout, [&] { return count_ <= limit; });
}

}  // namespace vd_session
