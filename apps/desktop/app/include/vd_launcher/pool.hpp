#pragma once
// The blocking pool of the launcher's slow commands. It grows with its
// callers: a task never waits for a free thread (a sign-in may wait minutes
// while a cancel must still run at once); idle threads are kept for the next
// task. Every thread is joined: by `shutdown` within a bound, or by the
// destructor.

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace VornDesktop {

class BlockingPool {
public:
    BlockingPool() = default;
    BlockingPool(const BlockingPool&) = delete;
    BlockingPool& operator=(const BlockingPool&) = delete;
    ~BlockingPool();

    // False once the pool is shutting down (the task is dropped).
    bool submit(std::function<void()> task);
    // Stops taking tasks and joins every thread whose task ends before the
    // deadline; true when none is left running.
    bool shutdown(std::chrono::steady_clock::time_point deadline);

    std::size_t threads();

private:
    void worker();

    std::mutex mutex_;
    std::condition_variable wake_;
    std::condition_variable done_;
    std::deque<std::function<void()>> tasks_;
    std::vector<std::thread> threads_;
    std::size_t idle_ = 0;
    std::size_t running_ = 0;  // threads not yet finished
    bool stopping_ = false;
};

}  // namespace VornDesktop
