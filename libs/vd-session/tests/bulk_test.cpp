#include "vd_session/bulk.hpp"

#include "fake_channels.hpp"

#include <gtest/gtest.h>

#include <thread>

namespace vd_session {
namespace {

using testing::FakeChannels;

constexpr std::size_t KiB = 1024;
constexpr ChannelId files = 7;

BulkMessage message(std::size_t n, bool binary = true) { return {binary, Bytes(n, 0xAB)}; }

TEST(Budget, ConsumeNeverWrapsBelowZero) {
    Budget b;
    b.add(10);
    b.consume(4);
    EXPECT_EQ(b.count(), 6u);
    b.consume(100);
    EXPECT_EQ(b.count(), 0u);
}

TEST(Budget, WaiterWakesWhenTheCountFalls) {
    Budget b;
    b.add(1000);
    EXPECT_FALSE(b.wait_at_most(100, std::chrono::milliseconds{1}));
    std::thread consumer([&] { b.consume(950); });
    EXPECT_TRUE(b.wait_at_most(100, std::chrono::seconds{10}));
    consumer.join();
}

// One call against a channel whose buffer holds `buffered` bytes, with a
// front message of `size` bytes.
struct PacingCase {
    const char* name;
    std::size_t buffered;
    std::size_t size;
    bool written;
};

TEST(WriteBulk, PacesOnTheChannelBufferedAmount) {
    const PacingCase cases[] = {
        {"fits exactly at 192 KiB", 192 * KiB, 64 * KiB, true},
        {"waits at 200 KiB", 200 * KiB, 64 * KiB, false},
        {"waits one byte over", 192 * KiB + 1, 64 * KiB, false},
        {"empty buffer, small message", 0, 1, true},
        {"empty message on a full buffer", 256 * KiB, 0, true},
        {"over the limit waits while anything is buffered", 1, 300 * KiB, false},
        {"over the limit goes alone on an empty buffer", 0, 300 * KiB, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FakeChannels stack;
        stack.buffered[files] = c.buffered;
        Budget budget;
        budget.add(c.size + 5);
        BulkQueue queue{message(c.size), message(5)};

        EXPECT_EQ(write_bulk(stack, files, queue, bulk_buffer_limit, &budget), c.written);
        EXPECT_EQ(stack.writes.size(), c.written ? 1u : 0u);
        EXPECT_EQ(queue.size(), c.written ? 1u : 2u);
        EXPECT_EQ(budget.count(), c.written ? 5u : c.size + 5);
    }
}

TEST(WriteBulk, WritesOneMessagePerCallInOrderWithItsFlag) {
    FakeChannels stack;
    stack.buffered[files] = 0;
    BulkQueue queue{message(3, false), message(4, true)};
    EXPECT_TRUE(write_bulk(stack, files, queue, bulk_buffer_limit, nullptr));
    EXPECT_TRUE(write_bulk(stack, files, queue, bulk_buffer_limit, nullptr));
    EXPECT_FALSE(write_bulk(stack, files, queue, bulk_buffer_limit, nullptr));
    ASSERT_EQ(stack.writes.size(), 2u);
    EXPECT_EQ(stack.writes[0].bytes.size(), 3u);
    EXPECT_FALSE(stack.writes[0].binary);
    EXPECT_EQ(stack.writes[1].bytes.size(), 4u);
    EXPECT_TRUE(stack.writes[1].binary);
}

TEST(WriteBulk, StackResultsDecideWhetherTheMessageLeaves) {
    struct Case {
        const char* name;
        WriteResult result;
        bool returned;
        std::size_t left_in_queue;
        std::uint64_t budget_after;
    };
    const Case cases[] = {
        {"written", WriteResult::written(), true, 1, 2},
        {"not written stays at the head", WriteResult::not_written(), false, 2, 12},
        {"an error drops it and gives its bytes back", WriteResult::failed("too long"), true, 1, 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FakeChannels stack;
        stack.buffered[files] = 0;
        stack.next_results.push_back(c.result);
        Budget budget;
        budget.add(12);
        BulkQueue queue{message(10), message(2)};
        EXPECT_EQ(write_bulk(stack, files, queue, bulk_buffer_limit, &budget), c.returned);
        EXPECT_EQ(queue.size(), c.left_in_queue);
        EXPECT_EQ(budget.count(), c.budget_after);
    }
}

TEST(WriteBulk, WithoutItsChannelTheQueueIsEmptiedAndTheBytesGivenBack) {
    struct Case {
        const char* name;
        std::optional<ChannelId> slot;
        bool channel_open;
    };
    const Case cases[] = {
        {"channel closed under the slot", files, false},
        {"no channel in the slot", std::nullopt, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FakeChannels stack;
        if (c.channel_open) stack.buffered[files] = 0;
        Budget budget;
        budget.add(100 + 20 + 3);
        BulkQueue queue{message(100), message(20)};
        EXPECT_FALSE(write_bulk(stack, c.slot, queue, bulk_buffer_limit, &budget));
        EXPECT_TRUE(queue.empty());
        EXPECT_TRUE(stack.writes.empty());
        EXPECT_EQ(budget.count(), 3u);

        BulkQueue clipboard{message(50)};
        EXPECT_FALSE(write_bulk(stack, c.slot, clipboard, bulk_buffer_limit, nullptr));
        EXPECT_TRUE(clipboard.empty());
    }
}

TEST(WriteBulk, EmptyQueueDoesNothing) {
    FakeChannels stack;
    BulkQueue queue;
    EXPECT_FALSE(write_bulk(stack, files, queue, bulk_buffer_limit, nullptr));
    EXPECT_TRUE(stack.writes.empty());
}

}  // namespace
}  // namespace vd_session
