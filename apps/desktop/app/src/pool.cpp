/*
 * Runs blocking tasks on threads started on demand, with no upper limit. submit hands a task to an
 * idle worker or starts another one; workers take tasks in order and run them unlocked. One mutex
 * guards the queue, the flags and the counters.
 */
#include "vd_launcher/pool.hpp"

#include <vd_base/thread.hpp>

namespace VornDesktop {

BlockingPool::~BlockingPool() {
    {
        std::lock_guard lock{mutex_};
        stopping_ = true;
    }
    wake_.notify_all();
    for (auto& t : threads_) {
        if (t.joinable()) t.join();
    }
}

bool BlockingPool::submit(std::function<void()> task) {
    std::unique_lock lock{mutex_};
    if (stopping_) return false;
    tasks_.push_back(std::move(task));
    // A notified worker stays in idle_ until it wakes, so the whole queue is compared: with idle_
    // 1, a second queued task makes 1 >= 2 false and gets its own thread.
    if (idle_ >= tasks_.size()) {
        lock.unlock();
        wake_.notify_one();
        return true;
    }
    ++running_;
    threads_.push_back(vd_base::spawn_thread("vd-blocking", [this] { worker(); }));
    return true;
}

void BlockingPool::worker() {
    std::unique_lock lock{mutex_};
    for (;;) {
        if (!tasks_.empty()) {
            auto task = std::move(tasks_.front());
            tasks_.pop_front();
            lock.unlock();
            task();
            // Captures are destroyed while the mutex is free, so their destructors may call
            // submit.
            task = nullptr;
            lock.lock();
            continue;
        }
        // Reached only with an empty queue: the destructor lets queued tasks finish, while
        // shutdown has dropped them.
        if (stopping_) break;
        ++idle_;
        wake_.wait(lock, [&] { return stopping_ || !tasks_.empty(); });
        --idle_;
    }
    --running_;
    done_.notify_all();
}

bool BlockingPool::shutdown(std::chrono::steady_clock::time_point deadline) {
    std::unique_lock lock{mutex_};
    stopping_ = true;
    tasks_.clear();
    wake_.notify_all();
    const bool all = done_.wait_until(lock, deadline, [&] { return running_ == 0; });
    if (!all) return false;
    auto threads = std::move(threads_);
    threads_.clear();
    lock.unlock();
    for (auto& t : threads) t.join();
    return true;
}

std::size_t BlockingPool::threads() {
    std::lock_guard lock{mutex_};
    return threads_.size();
}

}  // namespace VornDesktop
