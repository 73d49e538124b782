// The stream bridge against a stand-in relay: a TCP listener of the test that
// reads and writes the raw stream, so the framing on the wire is seen as is.

#include "vd_turn/turn_stream.hpp"


#include "vd_testsupport/hex.hpp"

#include "vd_base/log.hpp"
#include "vd_net/tcp.hpp"

#include <gtest/gtest.h>

#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <mutex>
#include <thread>

namespace vd_turn {
namespace {

using namespace std::chrono_literals;
using vd_testsupport::hex;
using vd_testsupport::to_hex;
using Bytes = std::vector<std::uint8_t>;

bool wait_until(const std::function<bool()>& done, std::chrono::milliseconds timeout) {
    auto end = vd_base::Clock::now() + timeout;
    while (!done()) {
        if (vd_base::Clock::now() >= end) return false;
        std::this_thread::sleep_for(1ms);
    }
    return true;
}

// The lines the bridge logs, gathered from its thread.
class Logged {
public:
    Logged() {
        vd_base::log::set_sink([this](const vd_base::log::Record& r) {
            std::lock_guard lock{mutex_};
            if (r.target == "vd_turn::turn_stream") lines_.emplace_back(r.message);
        });
    }
    ~Logged() { vd_base::log::set_sink({}); }
    std::vector<std::string> lines() const {
        std::lock_guard lock{mutex_};
        return lines_;
    }

private:
    mutable std::mutex mutex_;
    std::vector<std::string> lines_;
};

// The session's media socket.
class Media {
public:
    Media() : fd_(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0)) {
        auto a = vd_net::SocketAddress{vd_net::IpAddress::v4(127, 0, 0, 1), 0};
        sockaddr_storage ss;
        auto len = a.to_sockaddr(ss);
        ::bind(fd_, reinterpret_cast<sockaddr*>(&ss), len);
        len = sizeof ss;
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&ss), &len);
        address_ = *vd_net::SocketAddress::from_sockaddr(reinterpret_cast<sockaddr*>(&ss), len);
    }
    ~Media() { ::close(fd_); }
    const vd_net::SocketAddress& address() const { return address_; }

    void send(const vd_net::SocketAddress& to, const Bytes& d) {
        sockaddr_storage ss;
        auto len = to.to_sockaddr(ss);
        ::sendto(fd_, d.data(), d.size(), 0, reinterpret_cast<sockaddr*>(&ss), len);
    }
    // The next datagram and who sent it, or nothing within the time-out.
    std::optional<std::pair<vd_net::SocketAddress, Bytes>> receive(std::chrono::milliseconds timeout = 2000ms) {
        pollfd p{fd_, POLLIN, 0};
        if (::poll(&p, 1, static_cast<int>(timeout.count())) <= 0) return std::nullopt;
        Bytes buf(65536);
        sockaddr_storage ss;
        socklen_t len = sizeof ss;
        auto n = ::recvfrom(fd_, buf.data(), buf.size(), 0, reinterpret_cast<sockaddr*>(&ss), &len);
        if (n < 0) return std::nullopt;
        buf.resize(static_cast<std::size_t>(n));
        return std::pair{*vd_net::SocketAddress::from_sockaddr(reinterpret_cast<sockaddr*>(&ss), len), buf};
    }

private:
    int fd_;
    vd_net::SocketAddress address_;
};

class TurnStreamTest : public ::testing::Test {
protected:
    void SetUp() override {
        auto l = vd_net::TcpListener::bind(vd_net::SocketAddress::loopback_v4(0));
        ASSERT_TRUE(l);
        listener.emplace(std::move(*l));
        relay = *listener->local_addr();
        auto s = TurnStream::connect(media.address(), relay, std::nullopt, std::nullopt, vd_base::Clock::now() + 2s);
        ASSERT_TRUE(s) << s.error().text;
        stream.emplace(std::move(*s));
        auto c = listener->accept(2s);
        ASSERT_TRUE(c) << c.error().text;
        c->set_read_timeout(2s);
        peer.emplace(std::move(*c));
    }
    void TearDown() override {
        if (stream) {
            stream->stop();
            EXPECT_TRUE(wait_until([&] { return !stream->running(); }, 2000ms));
        }
    }

    void relay_writes(const Bytes& b) {
        ASSERT_TRUE(peer->write_all({reinterpret_cast<const std::byte*>(b.data()), b.size()}));
    }
    Bytes relay_reads(std::size_t n) {
        Bytes b(n);
        std::size_t got = 0;
        while (got < n) {
            auto r = peer->read({reinterpret_cast<std::byte*>(b.data() + got), n - got});
            if (!r || *r == 0) break;
            got += *r;
        }
        b.resize(got);
        return b;
    }

    Logged logged;
    Media media;
    std::optional<vd_net::TcpListener> listener;
    vd_net::SocketAddress relay;
    std::optional<TurnStream> stream;
    std::optional<vd_net::TcpStream> peer;
};

TEST_F(TurnStreamTest, PadsDatagramsOntoTheStreamAndTakesFramesOffIt) {
    EXPECT_FALSE(stream->is_tls());
    EXPECT_EQ(stream->server_address(), relay);
    EXPECT_EQ(stream->bridge_address().ip(), media.address().ip());

    // A 9-byte datagram goes onto the stream as 12 bytes, the last 3 zero.
    media.send(stream->bridge_address(), hex("4000 0005 0102030405"));
    EXPECT_EQ(to_hex(relay_reads(12)), "400000050102030405000000");

    // A frame comes back as one datagram without its padding, from the bridge.
    relay_writes(hex("4000 0005 0a0b0c0d0e 000000"));
    auto got = media.receive();
    ASSERT_TRUE(got);
    EXPECT_EQ(got->first, stream->bridge_address());
    EXPECT_EQ(to_hex(got->second), "400000050a0b0c0d0e");

    // A STUN message split across two writes arrives once, whole, after the second.
    auto stun = hex("0113 0008 2112a442 0102030405060708090a0b0c 0014 0003 616263 00");
    relay_writes(Bytes(stun.begin(), stun.begin() + 11));
    EXPECT_FALSE(media.receive(50ms));
    relay_writes(Bytes(stun.begin() + 11, stun.end()));
    got = media.receive();
    ASSERT_TRUE(got);
    EXPECT_EQ(got->second, stun);

    // A frame too big for the session's buffer is dropped; the stream goes on.
    Bytes big = {0x40, 0x01, 0x08, 0x34};  // 2100 bytes of payload
    big.resize(4 + 2100, 0xEE);
    relay_writes(big);
    relay_writes(hex("4002 0001 77 000000"));
    got = media.receive();
    ASSERT_TRUE(got);
    EXPECT_EQ(to_hex(got->second), "4002000177");

    EXPECT_TRUE(logged.lines().empty());
}

TEST_F(TurnStreamTest, BadHeaderEndsTheBridge) {
    relay_writes(hex("8000 0000"));
    EXPECT_TRUE(wait_until([&] { return !stream->running(); }, 2000ms));
    EXPECT_EQ(logged.lines(), std::vector<std::string>{fmt::format("TURN stream to {} failed: invalid TURN header", relay)});
}

TEST_F(TurnStreamTest, StunLengthOffTheFourByteGridEndsTheBridge) {
    relay_writes(hex("0101 0006 2112a442 0102030405060708090a0b0c 0014 0002 6162"));
    EXPECT_TRUE(wait_until([&] { return !stream->running(); }, 2000ms));
    EXPECT_EQ(logged.lines(), std::vector<std::string>{fmt::format("TURN stream to {} failed: invalid TURN header", relay)});
}

TEST_F(TurnStreamTest, RelayClosingTheStreamEndsTheBridgeSilently) {
    peer.reset();
    EXPECT_TRUE(wait_until([&] { return !stream->running(); }, 2000ms));
    EXPECT_TRUE(logged.lines().empty());
}

TEST_F(TurnStreamTest, StopEndsAnIdleBridgeAtOnce) {
    stream->stop();
    EXPECT_TRUE(wait_until([&] { return !stream->running(); }, 2000ms));
    // The relay sees its stream end.
    std::byte b;
    EXPECT_EQ(peer->read({&b, 1}), std::size_t{0});
    EXPECT_TRUE(logged.lines().empty());
}

// A listener whose accept queue is full drops further connection attempts,
// so connecting to it hangs like connecting to an unreachable relay.
class Unreachable {
public:
    Unreachable() {
        auto l = vd_net::TcpListener::bind(vd_net::SocketAddress::loopback_v4(0), 0);
        listener_.emplace(std::move(*l));
        address_ = *listener_->local_addr();
        for (int i = 0; i < 4; ++i) {
            int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
            sockaddr_storage ss;
            auto len = address_.to_sockaddr(ss);
            (void)::connect(fd, reinterpret_cast<const sockaddr*>(&ss), len);
            fillers_.push_back(fd);
        }
    }
    ~Unreachable() {
        for (int fd : fillers_) ::close(fd);
    }
    const vd_net::SocketAddress& address() const { return address_; }

private:
    std::optional<vd_net::TcpListener> listener_;
    vd_net::SocketAddress address_;
    std::vector<int> fillers_;
};

TEST(TurnStreamUnreachable, ConnectRunsToTheDeadlineAndIsLoggedOnlyWhenNotStopped) {
    Unreachable relay;
    Media media;
    for (bool stopped : {false, true}) {
        Logged logged;
        auto start = vd_base::Clock::now();
        auto s = TurnStream::connect(media.address(), relay.address(), std::nullopt, std::nullopt, start + 300ms);
        ASSERT_TRUE(s);
        if (stopped) s->stop();
        ASSERT_TRUE(wait_until([&] { return !s->running(); }, 3000ms));
        EXPECT_GE(vd_base::Clock::now() - start, 290ms) << stopped;
        if (stopped) {
            EXPECT_TRUE(logged.lines().empty());
        } else {
            EXPECT_EQ(logged.lines(),
                      std::vector<std::string>{fmt::format("TURN stream to {} failed: connection timed out", relay.address())});
        }
    }
}

}  // namespace
}  // namespace vd_turn

namespace vd_turn {
namespace {

// The bridge threads of this process that still run, by their system name.
int bridge_threads() {
    int n = 0;
    for (const auto& task : std::filesystem::directory_iterator{"/proc/self/task"}) {
        std::ifstream comm{task.path() / "comm"};
        std::string name;
        std::getline(comm, name);
        if (name == "vd-turn") ++n;
    }
    return n;
}

TEST(TurnStreamUnreachable, DroppingTheHandleWaitsForItsThread) {
    Unreachable relay;
    Media media;
    const auto start = vd_base::Clock::now();
    {
        auto s = TurnStream::connect(media.address(), relay.address(), std::nullopt, std::nullopt, start + 300ms);
        ASSERT_TRUE(s);
        EXPECT_TRUE(wait_until([] { return bridge_threads() == 1; }, 2000ms));
    }
    // The thread was still connecting: the owner waited for it rather than leave it running.
    EXPECT_EQ(bridge_threads(), 0);
    EXPECT_GE(vd_base::Clock::now() - start, 290ms);
}

}  // namespace
}  // namespace vd_turn
