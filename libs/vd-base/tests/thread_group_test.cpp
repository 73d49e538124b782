/*
 * Runs one quick thread and one held on a channel to show that wait_all gives up at its time
 * limit, joins what has ended and can be called again.
 */
#include "vd_base/thread_group.hpp"

#include "vd_base/channel.hpp"
#include "vd_base/thread.hpp"

#include <gtest/gtest.h>

#include <atomic>

namespace vd_base {
namespace {

using namespace std::chrono_literals;

TEST(ThreadGroup, WaitsBoundedForItsThreadsAndReapsThoseThatEnded) {
    ThreadGroup group;
    auto [release, held] = channel<int>();
    auto box = std::make_shared<Receiver<int>>(std::move(held));
    std::atomic<int> finished{0};
    std::string name;
    group.spawn("vd-test-quick", [&] {
        name = current_thread_name();
        ++finished;
    });
    group.spawn("vd-test-held", [&finished, box] {
        (void)box->recv();
        ++finished;
    });

    // The held thread blocks in recv, so this wait must time out. Joining the quick thread makes
    // its write to the plain string name visible here.
    EXPECT_FALSE(group.wait_all(50ms)) << "one thread still waits to be released";
    EXPECT_EQ(group.running(), 1u) << "the quick one has ended and was joined";
    EXPECT_EQ(name, "vd-test-quick");

    (void)release.send(1);
    EXPECT_TRUE(group.wait_all(10s));
    EXPECT_EQ(group.running(), 0u);
    EXPECT_EQ(finished.load(), 2);
    EXPECT_TRUE(group.wait_all(0ms)) << "an empty group has nothing to wait for";
}

}  // namespace
}  // namespace vd_base
