#pragma once
// A value two threads share, reached only under its own mutex, for as long
// as the call given to `with` runs.

#include <mutex>
#include <utility>

namespace vd_audio {

template <typename T>
class Guarded {
public:
    template <typename... Args>
    explicit Guarded(Args&&... args) : value_(std::forward<Args>(args)...) {}

    template <typename F>
    decltype(auto) with(F&& f) {
        std::lock_guard lock{mutex_};
        return std::forward<F>(f)(value_);
    }

private:
    std::mutex mutex_;
    T value_;
};

}  // namespace vd_audio
