/*
 * Checks the channel, its one-value form and thread naming, with real threads where timing or
 * ownership matters. The channel tests turn on when each end goes away: a receiver drains what was
 * sent before it sees the disconnect, and a sender learns from send that the receiver has left.
 */
#include "vd_base/channel.hpp"
#include "vd_base/thread.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>
#include <vector>

using namespace vd_base;
using namespace std::chrono_literals;

TEST(Channel, DeliversInOrderFromManySenders) {
    auto [tx, rx] = channel<int>();
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([tx = tx, t] {
            // The value encodes its origin: 2345 is item 345 of sender 2.
            for (int i = 0; i < 1000; ++i) tx.send(t * 1000 + i);
        });
    }
    // Drops the test's own sender; each thread holds a copy. Without this the recv loop below
    // would never see the last sender leave and would block forever.
    tx = Sender<int>{};
    std::vector<int> last(4, -1);
    int count = 0;
    while (auto v = rx.recv()) {
        int t = *v / 1000;
        // Order is promised per sender only, so each one is compared with its own last item; -1
        // lets item 0 pass.
        EXPECT_GT(*v % 1000, last[static_cast<std::size_t>(t)]);
        last[static_cast<std::size_t>(t)] = *v % 1000;
        ++count;
    }
    for (auto& th : threads) th.join();
    EXPECT_EQ(count, 4000);
}

TEST(Channel, TellsEmptyFromDisconnected) {
    auto [tx, rx] = channel<int>();
    EXPECT_EQ(rx.try_recv().error(), TryRecvError::Empty);
    EXPECT_EQ(rx.recv_timeout(5ms).error(), RecvTimeoutError::Timeout);
    tx.send(7);
    { auto gone = std::move(tx); }
    // A value sent before the last sender left is still delivered.
    EXPECT_EQ(rx.try_recv().value(), 7);
    EXPECT_EQ(rx.try_recv().error(), TryRecvError::Disconnected);
    // Disconnected, not Timeout: the reason tells a caller that waiting again is pointless.
    EXPECT_EQ(rx.recv_timeout(1s).error(), RecvTimeoutError::Disconnected);
    EXPECT_FALSE(rx.recv());
}

TEST(Channel, SenderSeesTheReceiverLeave) {
    auto [tx, rx] = channel<int>();
    EXPECT_TRUE(tx.is_connected());
    rx.close();
    EXPECT_FALSE(tx.is_connected());
    EXPECT_FALSE(tx.send(1));
}

TEST(Channel, RecvTimeoutWakesOnASendFromAnotherThread) {
    auto [tx, rx] = channel<int>();
    auto t = spawn_thread("vd-test-sender", [tx = tx] {
        // Gives the receiver time to be waiting already when the value is sent; the 5 s below is
        // only an upper limit.
        std::this_thread::sleep_for(10ms);
        tx.send(42);
    });
    EXPECT_EQ(rx.recv_timeout(5s).value(), 42);
    t.join();
}

TEST(Oneshot, GivesTheValueOrTheSendersDeparture) {
    {
        auto [tx, rx] = oneshot::channel<std::string>();
        // A timeout does not use up the channel: the send and recv that follow still work.
        EXPECT_EQ(rx.recv_timeout(1ms).error(), RecvTimeoutError::Timeout);
        EXPECT_TRUE(tx.send("done"));
        EXPECT_EQ(rx.recv().value(), "done");
    }
    {
        auto [tx, rx] = oneshot::channel<int>();
        { auto gone = std::move(tx); }
        EXPECT_FALSE(rx.recv());
    }
    {
        auto [tx, rx] = oneshot::channel<int>();
        { auto gone = std::move(rx); }
        EXPECT_FALSE(tx.send(1));
    }
}

TEST(Thread, KeepsTheFullNameAndGivesTheSystemAShortOne) {
    // The 17 characters are cut to 15; a shorter name stays as it is.
    EXPECT_EQ(short_thread_name("vd-session-window"), "vd-session-wind");
    EXPECT_EQ(short_thread_name("vd-turn"), "vd-turn");
    // Written by the thread and read here only after join, which orders the two without a lock.
    std::string seen;
    char os_name[32] = {};
    auto t = spawn_thread("vd-session-window", [&] {
        seen = current_thread_name();
        pthread_getname_np(pthread_self(), os_name, sizeof os_name);
    });
    t.join();
    EXPECT_EQ(seen, "vd-session-window");
    EXPECT_STREQ(os_name, "vd-session-wind");
}
