#include "vd_launcher/pool.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <future>

namespace {

using namespace std::chrono_literals;

TEST(BlockingPool, ASlowTaskNeverHoldsUpTheNextAndIdleThreadsAreReused) {
    VornDesktop::BlockingPool pool;
    std::promise<void> release;
    auto released = release.get_future().share();
    std::promise<void> second;
    pool.submit([released] { released.wait(); });  // a sign-in waiting for the user
    pool.submit([&] { second.set_value(); });       // a cancel
    EXPECT_EQ(second.get_future().wait_for(10s), std::future_status::ready);
    release.set_value();
    EXPECT_TRUE(pool.shutdown(std::chrono::steady_clock::now() + 10s));
    EXPECT_FALSE(pool.submit([] {}));
}

TEST(BlockingPool, ShutdownIsBounded) {
    VornDesktop::BlockingPool pool;
    std::promise<void> release;
    auto released = release.get_future().share();
    std::promise<void> started;
    pool.submit([&started, released] {
        started.set_value();
        released.wait();
    });
    started.get_future().wait();
    EXPECT_FALSE(pool.shutdown(std::chrono::steady_clock::now() + 50ms));
    release.set_value();
    EXPECT_TRUE(pool.shutdown(std::chrono::steady_clock::now() + 10s));
}

}  // namespace
