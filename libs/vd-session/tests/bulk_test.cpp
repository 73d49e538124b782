#include "vd_session/bulk.hpp"

#include "fake_channels.hpp"

#include "vd_base/log.hpp"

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

TEST(WriteBulk, AMessageThatCanNeverBeWrittenIsLoggedDroppedAndGivenBack) {
    struct Case {
        const char* name;
        std::uint64_t host_limit;
        std::size_t buffered;
        std::size_t size;
        std::size_t longest;
    };
    const Case cases[] = {
        {"over the bulk bound, even on an empty buffer", 0, 0, 300 * KiB, 256 * KiB},
        {"over the bound while something is buffered", 0, 1, 256 * KiB + 1, 256 * KiB},
        {"over the host's a=max-message-size", 64 * KiB, 0, 64 * KiB + 1, 64 * KiB},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FakeChannels stack;
        stack.host_limit = c.host_limit;
        stack.buffered[files] = c.buffered;
        Budget budget;
        budget.add(c.size + 5);
        BulkQueue queue{message(c.size), message(5)};
        std::vector<std::string> lines;
        vd_base::log::set_sink([&](const vd_base::log::Record& r) { lines.emplace_back(r.message); });
        EXPECT_TRUE(write_bulk(stack, files, queue, bulk_buffer_limit, &budget));
        vd_base::log::set_sink({});
        EXPECT_TRUE(stack.writes.empty());
        EXPECT_EQ(queue.size(), 1u) << "the next message moves up";
        EXPECT_EQ(budget.count(), 5u);
        EXPECT_EQ(lines, std::vector<std::string>{
                             fmt::format("bulk message of {} bytes dropped: longer than {} bytes", c.size, c.longest)});
    }
}

TEST(WriteBulk, InputAndMicrophoneAlwaysFitBesideBothBulkChannels) {
    // Both bulk channels write as fast as they may into a send buffer that
    // never drains; what is left must still take live messages.
    constexpr ChannelId clipboard = 3, input = 1, mic = 5;
    FakeChannels stack;
    stack.buffered = {{clipboard, 0}, {files, 0}, {input, 0}, {mic, 0}};
    BulkQueue clips, file_parts;
    for (int i = 0; i < 8; ++i) {
        clips.push_back(message(200 * KiB));
        file_parts.push_back(message(64 * KiB));
    }
    clips.push_front(message(1024 * KiB));  // a host with no message limit: it must not fill the buffer alone
    Budget budget;
    while (write_bulk(stack, clipboard, clips, bulk_buffer_limit, nullptr) ||
           write_bulk(stack, files, file_parts, bulk_buffer_limit, &budget)) {
    }
    EXPECT_LE(stack.buffered_total(), send_buffer_limit - live_reserve);
    for (int i = 0; i < 40; ++i) {
        EXPECT_EQ(stack.write(input, false, Bytes(120, 'k')).kind, WriteResult::Kind::Written) << i;
        EXPECT_EQ(stack.write(mic, true, Bytes(1300, 'm')).kind, WriteResult::Kind::Written) << i;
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
