#pragma once
// Threads of one kind that the program must see end before it exits: each is
// joinable, the ones that have ended are joined (reaped) as new ones start,
// and `wait_all` lets the program wait for the rest, bounded, so none runs
// on into static destruction (the log sink, OpenSSL's tables).

#include "vd_base/time.hpp"

#include <condition_variable>
#include <cstddef>
#include <functional>
#include <list>
#include <mutex>
#include <string>
#include <thread>

namespace vd_base {

class ThreadGroup {
public:
    ThreadGroup() = default;
    ThreadGroup(const ThreadGroup&) = delete;
    ThreadGroup& operator=(const ThreadGroup&) = delete;
    // Joins every thread left; `wait_all` first when that must be bounded.
    ~ThreadGroup();

    // Starts a named thread (as `spawn_thread`) in the group and joins those that have ended.
    void spawn(std::string name, std::function<void()> body);

    // Waits until every thread of the group has ended, for at most `timeout`,
    // and joins them; false when some still run.
    bool wait_all(Duration timeout);

    // Threads started and not yet ended.
    std::size_t running() const;

private:
    struct Member {
        std::thread thread;
        bool ended = false;
    };

    void reap(std::unique_lock<std::mutex>& lock);

    mutable std::mutex mutex_;
    std::condition_variable ended_;
    std::list<Member> members_;
};

}  // namespace vd_base
