#pragma once
// For state that belongs to one thread ("window thread only", "session
// thread only"): the object keeps the thread that made it, and in debug
// builds every entry point checks that it is called there. A call from
// another thread is a race the sanitizers might not catch; it stops the
// program at once, naming the place.

#include <source_location>
#include <thread>

namespace vd_base {

class ThreadChecker {
public:
    ThreadChecker() : owner_(std::this_thread::get_id()) {}

    bool on_owner() const { return std::this_thread::get_id() == owner_; }

#ifdef NDEBUG
    void check(std::source_location = std::source_location::current()) const {}
#else
    void check(std::source_location where = std::source_location::current()) const {
        if (!on_owner()) fail(where);
    }
#endif

private:
    [[noreturn]] static void fail(const std::source_location& where);
    std::thread::id owner_;
};

}  // namespace vd_base
