#include "vd_base/thread_group.hpp"

#include "vd_base/thread.hpp"

#include <algorithm>
#include <vector>

namespace vd_base {

ThreadGroup::~ThreadGroup() {
    std::unique_lock lock{mutex_};
    auto members = std::move(members_);
    lock.unlock();
    for (auto& m : members)
        if (m.thread.joinable()) m.thread.join();
}

void ThreadGroup::spawn(std::string name, std::function<void()> body) {
    std::unique_lock lock{mutex_};
    reap(lock);
    auto& member = members_.emplace_back();
    // The thread marks itself ended under the lock as its last act, so the
    // member it points to lives until then: only ended members are removed.
    auto* self = &member;
    try {
        member.thread = spawn_thread(std::move(name), [this, self, body = std::move(body)] {
            body();
            std::lock_guard done{mutex_};
            self->ended = true;
            ended_.notify_all();
        });
    } catch (...) {
        members_.pop_back();
        throw;
    }
}

void ThreadGroup::reap(std::unique_lock<std::mutex>& lock) {
    std::vector<std::thread> done;
    for (auto it = members_.begin(); it != members_.end();) {
        if (it->ended) {
            done.push_back(std::move(it->thread));
            it = members_.erase(it);
        } else {
            ++it;
        }
    }
    // A thread that marked itself ended has only its return left: the join is short, but not under the lock.
    lock.unlock();
    for (auto& t : done) t.join();
    lock.lock();
}

bool ThreadGroup::wait_all(Duration timeout) {
    std::unique_lock lock{mutex_};
    const bool all = ended_.wait_for(lock, timeout, [&] {
        return std::all_of(members_.begin(), members_.end(), [](const Member& m) { return m.ended; });
    });
    reap(lock);
    return all;
}

std::size_t ThreadGroup::running() const {
    std::lock_guard lock{mutex_};
    return static_cast<std::size_t>(
        std::count_if(members_.begin(), members_.end(), [](const Member& m) { return !m.ended; }));
}

}  // namespace vd_base
