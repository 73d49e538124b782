#pragma once
// A count of callbacks made on another thread, and waiting, with a limit, for
// it to reach a number.

#include <chrono>
#include <condition_variable>
#include <mutex>

namespace vd_testsupport {

class Counter {
public:
    void bump() {
        std::lock_guard lock{mutex_};
        ++n_;
        changed_.notify_all();
    }
    bool wait_for(int at_least, std::chrono::milliseconds limit = std::chrono::seconds{10}) {
        std::unique_lock lock{mutex_};
        return changed_.wait_for(lock, limit, [&] { return n_ >= at_least; });
    }
    int value() {
        std::lock_guard lock{mutex_};
        return n_;
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    int n_ = 0;
};

}  // namespace vd_testsupport
