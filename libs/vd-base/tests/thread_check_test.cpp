/*
 * Checks that a ThreadChecker knows the thread it was built on and that, in debug builds, check()
 * ends the process on another one.
 */
#include "vd_base/thread_check.hpp"

#include "vd_base/thread.hpp"

#include <gtest/gtest.h>

namespace {

TEST(ThreadChecker, passes_on_its_own_thread_and_stops_the_program_on_another) {
    vd_base::ThreadChecker checker;
    EXPECT_TRUE(checker.on_owner());
    checker.check();
    bool elsewhere = true;
    std::thread{[&] { elsewhere = checker.on_owner(); }}.join();
    EXPECT_FALSE(elsewhere);
#ifdef NDEBUG
    GTEST_SKIP() << "the check stops the program in debug builds only";
#else
    // This style starts the test program afresh for the death check, because a bare fork copies
    // only the calling thread.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_DEATH(
        {
            auto t = vd_base::spawn_thread("vd-test-other", [&] { checker.check(); });
            t.join();
        },
        "called on thread \"vd-test-other\", not on the thread that owns it");
#endif
}

}  // namespace
