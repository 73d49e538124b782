// The watch on a real kernel, in a network namespace of the test's own so its
// link and address changes touch nothing else.

#include "vd_platform/network/watch.hpp"

#include <vd_testsupport/counter.hpp>
#include <vd_testsupport/process.hpp>

#include <gtest/gtest.h>

#include <sched.h>

#include <condition_variable>
#include <cstring>
#include <mutex>
#include <thread>

namespace {

using vd_platform::network::Watch;
using namespace std::chrono_literals;

using vd_testsupport::Counter;

// `ip` in this thread's namespace (a child inherits the forking thread's).
bool ip(std::vector<std::string> args) {
    args.insert(args.begin(), "ip");
    auto p = vd_testsupport::Process::start(args);
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    while (p.running() && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(5ms);
    return p.stop() == 0;
}

TEST(NetworkWatch, reports_usable_addresses_and_links_until_cancelled) {
    Counter calls;
    int unshare_error = 0;
    // Namespaces belong to a thread: this one gets a network of its own.
    std::thread t{[&] {
        if (::unshare(CLONE_NEWNET) != 0) {
            unshare_error = errno;
            return;
        }
        ASSERT_TRUE(ip({"link", "add", "vd0", "type", "veth", "peer", "name", "vd1"}));
        ASSERT_TRUE(ip({"link", "set", "vd1", "up"}));
        auto watch = Watch::start([&] { calls.bump(); });
        ASSERT_TRUE(watch.has_value()) << std::strerror(watch.error());
        EXPECT_EQ(calls.value(), 0) << "what exists at the start is no change";
        ASSERT_TRUE(ip({"link", "set", "vd0", "up"}));
        EXPECT_TRUE(calls.wait_for(1));
        const int before = calls.value();
        ASSERT_TRUE(ip({"addr", "add", "10.9.0.1/24", "dev", "vd0"}));
        EXPECT_TRUE(calls.wait_for(before + 1));
        (*watch)->cancel();
        const int after = calls.value();
        ASSERT_TRUE(ip({"link", "set", "vd0", "down"}));
        // The watch's thread has ended: nothing can call back any more.
        EXPECT_EQ(calls.value(), after);
        (*watch)->cancel();  // twice is harmless
    }};
    t.join();
    if (unshare_error != 0) GTEST_SKIP() << "no network namespace here: " << std::strerror(unshare_error);
}

}  // namespace
