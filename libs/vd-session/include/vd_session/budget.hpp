#pragma once
// The count of file bytes handed to a session and not yet written or given
// up. A file sender raises it before it queues a message and may wait for it
// to fall; the session lowers it as messages leave or are dropped, so a
// sender never runs ahead of the data channel by more than it chose to.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>

namespace vd_session {

class Budget {
public:
    // Lowers the count by n, to 0 at the least, and wakes every waiter.
    void consume(std::uint64_t n);
    // Raises the count by n (saturating).
    void add(std::uint64_t n);
    std::uint64_t count() const;
    // Waits until the count is at most `limit`; false when the time ran out first.
    bool wait_at_most(std::uint64_t limit, std::chrono::steady_clock::duration timeout);

private:
    mutable std::mutex mutex_;
    std::condition_variable fell_;
    std::uint64_t count_ = 0;
};

}  // namespace vd_session
