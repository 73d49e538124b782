/*
 * Exercises TCP streams and listeners over real loopback sockets, chiefly which ErrorKind each
 * failure gives. connected_pair() supplies both ends of a live connection, and Blackhole an
 * address where connects hang until their time limit. Several tests drive one connection through a
 * sequence of states, so their steps depend on the order they stand in. The time checks use wide
 * upper bounds and slightly loose lower ones.
 */
#include "vd_net/tcp.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>

using namespace std::chrono_literals;

namespace vd_net {
namespace {

std::string text_of(std::span<const std::byte> b) { return {reinterpret_cast<const char*>(b.data()), b.size()}; }

struct Pair {
    TcpListener listener;
    TcpStream client;
    TcpStream server;
};

// Port 0 lets the kernel choose a free port, which local_addr() then reveals. One thread is
// enough, because the kernel completes the connection while it waits in the listener's queue,
// before accept() is called.
Pair connected_pair() {
    auto l = TcpListener::bind(SocketAddress::loopback_v4(0));
    EXPECT_TRUE(l);
    auto c = TcpStream::connect(*l->local_addr(), 2s);
    EXPECT_TRUE(c) << c.error().text;
    auto s = l->accept(2s);
    EXPECT_TRUE(s);
    return Pair{std::move(*l), std::move(*c), std::move(*s)};
}

// A listener whose queue is full: further connects are never answered, as
// with an address that drops every packet.
struct Blackhole {
    TcpListener listener = *TcpListener::bind(SocketAddress::loopback_v4(0), 0);
    std::vector<TcpStream> fillers;
    Blackhole() {
        // How many connections fit in a queue of length 0 is up to the kernel, so this connects
        // until one attempt fails, four at most. The successful ones are kept open and are not
        // accepted.
        for (int i = 0; i < 4; ++i) {
            auto c = TcpStream::connect(address(), 200ms);
            if (!c) break;
            fillers.push_back(std::move(*c));
        }
    }
    SocketAddress address() const { return *listener.local_addr(); }
};

TEST(TcpStream, ConnectFailuresCarryTheirKind) {
    auto port = TcpListener::bind(SocketAddress::loopback_v4(0))->local_addr()->port();  // closed again at once
    // Nothing listens on that port any more, so the kernel rejects the attempt at once instead of
    // letting the second run out.
    auto refused = TcpStream::connect(SocketAddress::loopback_v4(port), 1s);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().kind, ErrorKind::Os);
    EXPECT_NE(refused.error().text.find("refused"), std::string::npos) << refused.error().text;

    Blackhole hole;
    auto start = std::chrono::steady_clock::now();
    auto timed_out = TcpStream::connect(hole.address(), 150ms);
    auto took = std::chrono::steady_clock::now() - start;
    ASSERT_FALSE(timed_out);
    EXPECT_EQ(timed_out.error().kind, ErrorKind::TimedOut);
    // The lower bound is 10 ms under the limit to allow for timer rounding. The upper one shows
    // that our limit ended the attempt, not the kernel's much longer retries.
    EXPECT_GE(took, 140ms);
    EXPECT_LT(took, 2s);

    // An empty list makes no attempt whose error could be returned, so it counts as bad input.
    auto none = TcpStream::connect_first({}, 1s);
    ASSERT_FALSE(none);
    EXPECT_EQ(none.error().kind, ErrorKind::InvalidInput);
}

TEST(TcpStream, ConnectFirstMovesOnPastDeadAddressesAndKeepsTheLastError) {
    Blackhole hole;
    auto live = TcpListener::bind(SocketAddress::loopback_v4(0));
    auto dead_port = TcpListener::bind(SocketAddress::loopback_v4(0))->local_addr()->port();
    // The order matters: the first address times out, the second refuses and only the third
    // answers. The 200 ms spent on the first must not keep the others from being tried.
    std::vector<SocketAddress> list{hole.address(), SocketAddress::loopback_v4(dead_port), *live->local_addr()};
    auto s = TcpStream::connect_first(list, 200ms);
    ASSERT_TRUE(s) << s.error().text;
    EXPECT_EQ(*s->peer_addr(), *live->local_addr());

    // Here the refusal comes first and the time-out last, so TimedOut can only be the last
    // attempt's error.
    std::vector<SocketAddress> all_dead{SocketAddress::loopback_v4(dead_port), hole.address()};
    auto failed = TcpStream::connect_first(all_dead, 150ms);
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().kind, ErrorKind::TimedOut);  // the last attempt's error
}

TEST(TcpStream, ReadsReportWouldBlockTimedOutAndEndOfStream) {
    auto p = connected_pair();
    std::array<std::byte, 16> buf;

    ASSERT_TRUE(p.client.set_nonblocking(true));
    auto nb = p.client.read(buf);
    ASSERT_FALSE(nb);
    EXPECT_EQ(nb.error().kind, ErrorKind::WouldBlock);

    // POSIX uses the same EAGAIN for an empty non-blocking socket and for an expired socket
    // time-out, yet callers must see two different kinds.
    ASSERT_TRUE(p.client.set_nonblocking(false));
    ASSERT_TRUE(p.client.set_read_timeout(30ms));
    auto start = std::chrono::steady_clock::now();
    auto to = p.client.read(buf);
    ASSERT_FALSE(to);
    EXPECT_EQ(to.error().kind, ErrorKind::TimedOut);
    EXPECT_GE(std::chrono::steady_clock::now() - start, 25ms);

    // A read that timed out leaves the stream usable: the next one gets these bytes under the same
    // 30 ms limit.
    ASSERT_TRUE(p.server.write_all(as_bytes("hi")));
    auto n = p.client.read(buf);
    ASSERT_TRUE(n);
    EXPECT_EQ(text_of(std::span{buf}.first(*n)), "hi");

    ASSERT_TRUE(p.server.shutdown());
    auto eof = p.client.read(buf);
    // The end of the stream is a successful read of 0 bytes, not an error.
    ASSERT_TRUE(eof);
    EXPECT_EQ(*eof, 0u);

    // In the socket API a zero time-out means no limit, the opposite of what a caller passing 0
    // would expect, so it is refused. nullopt is the way to lift the limit.
    EXPECT_EQ(p.client.set_read_timeout(0ns).error().kind, ErrorKind::InvalidInput);
    EXPECT_TRUE(p.client.set_read_timeout(std::nullopt));
}

TEST(TcpStream, KnowsBothEndsAndWritingToAGonePeerIsAnErrorNotASignal) {
    auto p = connected_pair();
    EXPECT_EQ(*p.client.peer_addr(), *p.listener.local_addr());
    EXPECT_EQ(*p.client.local_addr(), *p.server.peer_addr());

    // Without MSG_NOSIGNAL the second write would kill the test with SIGPIPE.
    ASSERT_NE(std::signal(SIGPIPE, SIG_DFL), SIG_ERR);
    // Assigning an empty stream closes the server's socket.
    p.server = TcpStream::adopt(Fd{});
    std::vector<std::byte> chunk(64 * 1024);
    std::expected<void, Error> r;
    // The first write can still succeed, since the peer's reset comes only in answer to data. r
    // starts out as success, and up to 50 chunks of 64 KiB are sent until one fails.
    for (int i = 0; i < 50 && r; ++i) r = p.client.write_all(chunk);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind, ErrorKind::Os);
}

TEST(TcpStream, NonBlockingWriteStopsWhenTheSocketIsFull) {
    auto p = connected_pair();
    ASSERT_TRUE(p.client.set_nonblocking(true));
    std::vector<std::byte> chunk(256 * 1024);
    std::size_t sent = 0;
    std::expected<std::size_t, Error> w;
    // The server reads nothing, so the buffers on both sides fill up. The bound of 1000 chunks,
    // 250 MiB in all, keeps the loop finite; a write may take only part of a chunk, hence the
    // running sum.
    for (int i = 0; i < 1000; ++i) {
        w = p.client.write(chunk);
        if (!w) break;
        sent += *w;
    }
    ASSERT_FALSE(w);
    EXPECT_EQ(w.error().kind, ErrorKind::WouldBlock);
    EXPECT_GT(sent, 0u);

    ASSERT_TRUE(p.client.set_nonblocking(false));
    ASSERT_TRUE(p.client.set_write_timeout(30ms));
    // The buffers are still full from the loop above, so a blocking write has to wait and runs
    // into its 30 ms limit.
    auto blocked = p.client.write(chunk);
    ASSERT_FALSE(blocked);
    EXPECT_EQ(blocked.error().kind, ErrorKind::TimedOut);
}

}  // namespace
}  // namespace vd_net
