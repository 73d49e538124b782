// The WebSocket client against a real server (python3-websockets) and,
// for byte-level cases, a scripted raw TCP peer.

#include "ws_peers.hpp"

#include "vd_signal/ws/client.hpp"

#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>

using namespace std::chrono_literals;

namespace vd_signal::ws {
namespace {

using test::PythonPeer;
using test::RawPeer;

// Makes a plain TCP connection to a loopback port and runs the handshake on it. The five-second
// limits turn a silent peer into an error instead of a hang. A failed handshake is returned, not
// asserted, so that tests of refusals can look at it.
std::expected<Client, HandshakeError> open(std::uint16_t port, std::string_view path = "/ws") {
    auto tcp = vd_net::TcpStream::connect(vd_net::SocketAddress::loopback_v4(port), 2s);
    EXPECT_TRUE(tcp);
    tcp->set_read_timeout(5s);
    tcp->set_write_timeout(5s);
    auto url = Url::parse(fmt::format("ws://127.0.0.1:{}{}", port, path));
    EXPECT_TRUE(url);
    return handshake(std::move(*tcp), Request{*url});
}

// Flattens one read into a pair that a single EXPECT_EQ can compare. A Close with a code and a
// reason becomes text such as "1000 done". A failed read is recorded as a test failure and gives
// "error", which lets the caller go on to its own comparison.
std::pair<MessageKind, std::string> next(Client& c) {
    auto m = c.read();
    EXPECT_TRUE(m) << m.error().text;
    if (!m) return {MessageKind::Close, "error"};
    return {m->kind, m->close ? fmt::format("{} {}", m->close->code, m->close->reason) : m->payload};
}

TEST(WsClient, TalksToARealServerThroughTheWholeLifeOfAConnection) {
    PythonPeer peer{R"([{"text": "hello"}, {"binary": "7b7d"}, {"ping": "are you there"},
                        {"wait_messages": 1}, {"close": [1000, "done"]}])"};
    auto c = open(peer.port(), "/ws?display=1");
    ASSERT_TRUE(c) << c.error().text;
    EXPECT_TRUE(peer.wait_for(R"(REQUEST {"path": "/ws?display=1")"));

    using MK = MessageKind;
    EXPECT_EQ(next(*c), std::pair(MK::Text, std::string{"hello"}));
    // The script gives binary data in hex: 7b 7d are the bytes of "{}".
    EXPECT_EQ(next(*c), std::pair(MK::Binary, std::string{"{}"}));
    EXPECT_EQ(next(*c), std::pair(MK::Ping, std::string{"are you there"}));
    // Nothing in this test sends a Pong, so the client must have answered while it read the Ping.
    EXPECT_TRUE(peer.wait_for("PONG"));

    // A successful send may only have queued the frame; the flush is what pushes it to the socket.
    ASSERT_TRUE(c->send(MK::Text, "from the viewer"));
    ASSERT_TRUE(c->flush());
    EXPECT_TRUE(peer.wait_for("TEXT \"from the viewer\""));
    EXPECT_EQ(next(*c), std::pair(MK::Close, std::string{"1000 done"}));
    // Once the Close has been delivered the connection is over in both directions: a read must not
    // wait for more, and a send must not queue anything.
    auto after = c->read();
    ASSERT_FALSE(after);
    EXPECT_EQ(after.error().kind, Error::Kind::AlreadyClosed);
    EXPECT_EQ(c->send(MK::Text, "late").error().kind, Error::Kind::AlreadyClosed);

    // The server waits for the end of TCP after the closing handshake.
    ASSERT_TRUE(c->stream().tcp().shutdown());
    EXPECT_TRUE(peer.wait_for("CLOSED 1000")) << peer.output();
}

// An HTTP refusal has its own error kind and keeps the response, so that a caller can read from
// the body why it was turned away.
TEST(WsClient, ARefusedUpgradeGivesTheStatusAndTheBody) {
    PythonPeer peer{"[]", {"--status", "409", "--body", R"({"error":"busy"})"}};
    auto c = open(peer.port());
    ASSERT_FALSE(c);
    EXPECT_EQ(c.error().kind, HandshakeError::Kind::Http);
    EXPECT_EQ(c.error().text, "HTTP error: 409 Conflict");
    ASSERT_TRUE(c.error().response);
    EXPECT_EQ(c.error().response->status, 409);
    EXPECT_EQ(c.error().response->body, R"({"error":"busy"})");
}

TEST(WsClient, OurCloseCarriesNoCodeAndIsSentOnce) {
    PythonPeer peer{R"([{"hold": true}])"};
    auto c = open(peer.port());
    ASSERT_TRUE(c) << c.error().text;
    // The second call must succeed as well, which lets callers close without tracking whether they
    // already did.
    ASSERT_TRUE(c->close());
    ASSERT_TRUE(c->close());
    // The server answers our Close; a Close without status code reads as 1005 there.
    auto m = c->read();
    ASSERT_TRUE(m) << m.error().text;
    EXPECT_EQ(m->kind, MessageKind::Close);
    EXPECT_EQ(c->read().error().kind, Error::Kind::AlreadyClosed);
    ASSERT_TRUE(c->stream().tcp().shutdown());
    EXPECT_TRUE(peer.wait_for("CLOSED 1005")) << peer.output();
    // The inner find gives the first "CLOSED" and the outer one starts a byte after it, so npos
    // means that the word was printed once.
    EXPECT_EQ(peer.output().find("CLOSED", peer.output().find("CLOSED") + 1), std::string::npos);
}

TEST(WsClient, HandshakeChecksTheServersAnswer) {
    struct Case {
        const char* what;
        std::function<std::string(const std::string& key)> answer;  // "" sends nothing
        HandshakeError::Kind kind;
        const char* text;
    };
    // Each case spoils one thing in the answer. The expected text is looked up as a substring, so
    // a single telling word is enough.
    const Case cases[] = {
        {"silence", [](const std::string&) { return std::string{}; }, HandshakeError::Kind::Interrupted,
         "Interrupted handshake (WouldBlock)"},
        {"wrong accept key",
         [](const std::string&) {
             // The header is present and the rest of the answer is right, so only the comparison
             // with the key that was sent can reject it.
             return std::string{"HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                                "Sec-WebSocket-Accept: AAAAAAAAAAAAAAAAAAAAAAAAAAA=\r\n\r\n"};
         },
         HandshakeError::Kind::Failed, "Key mismatch"},
        {"no upgrade header",
         [](const std::string& key) {
             // The accept key is computed properly here, which leaves the absent Upgrade header as
             // the only reason to fail.
             return "HTTP/1.1 101 Switching Protocols\r\nConnection: Upgrade\r\nSec-WebSocket-Accept: " +
                    test::accept_key(key) + "\r\n\r\n";
         },
         HandshakeError::Kind::Failed, "upgrade"},
        {"an extension nobody asked for",
         [](const std::string& key) { return test::upgrade_answer(key, "Sec-WebSocket-Extensions: permessage-deflate\r\n"); },
         HandshakeError::Kind::Failed, "Extension"},
        {"not HTTP", [](const std::string&) { return std::string{"SSH-2.0-OpenSSH\r\n\r\n"}; },
         HandshakeError::Kind::Failed, "invalid HTTP response"},
        {"closed midway", [](const std::string&) { return std::string{"HTTP/1.1 101 Swi"}; }, HandshakeError::Kind::Failed,
         "Handshake not finished"},
    };
    for (const auto& c : cases) {
        // The script borrows `c` and runs on another thread; the peer's destructor joins that
        // thread before the loop moves on.
        RawPeer peer{[&](vd_net::TcpStream& s) {
            auto request = test::read_head(s);
            auto answer = c.answer(test::header_of(request, "Sec-WebSocket-Key"));
            // Returning from the script ends the connection, which is how "closed midway" stops
            // inside the status line. The silent case has to hold it open, or the client would see
            // an end of stream instead of a timeout.
            if (answer.empty()) {
                test::wait_for_close(s, 5s);
                return;
            }
            (void)s.write_all(vd_net::as_bytes(answer));
        }};
        auto tcp = vd_net::TcpStream::connect(peer.address(), 2s);
        ASSERT_TRUE(tcp);
        // Far shorter than the peer's five-second wait, so in the silent case it is the client
        // that gives up first.
        tcp->set_read_timeout(100ms);
        auto r = handshake(std::move(*tcp), Request{*Url::parse(fmt::format("ws://{}/ws", peer.address()))});
        ASSERT_FALSE(r) << c.what;
        EXPECT_EQ(r.error().kind, c.kind) << c.what;
        EXPECT_NE(r.error().text.find(c.text), std::string::npos) << c.what << ": " << r.error().text;
    }
}

TEST(WsClient, NonBlockingReadsResumeInsideAFrameAndAnswerPings) {
    // Declared before the peer, because its thread uses them until the peer's destructor has
    // joined it.
    test::Gate half_sent, rest_may_go;
    std::string pong;
    RawPeer peer{[&](vd_net::TcpStream& s) {
        test::accept_upgrade(s, test::read_head(s));
        // First frame: a frame split across reads, with "try again" calls in between.
        auto f = test::server_frame(0x81, std::string(1000, 'a'));
        (void)s.write_all(vd_net::as_bytes(std::string_view{f}.substr(0, 3)));
        // Three bytes are out by now: 0x81, 126 and 0x03, the upper half of the length 1000
        // (0x03E8). The client is stopped in the middle of the length field.
        half_sent.open();
        rest_may_go.wait();
        (void)s.write_all(vd_net::as_bytes(std::string_view{f}.substr(3)));
        (void)s.write_all(vd_net::as_bytes(test::server_frame(0x89, "ping!")));
        pong = test::read_client_frame(s);
    }};
    auto tcp = vd_net::TcpStream::connect(peer.address(), 2s);
    ASSERT_TRUE(tcp);
    auto c = handshake(std::move(*tcp), Request{*Url::parse(fmt::format("ws://{}/ws", peer.address()))});
    ASSERT_TRUE(c) << c.error().text;
    // Switched on only after the handshake, which runs here on a blocking socket.
    ASSERT_TRUE(c->stream().tcp().set_nonblocking(true));

    half_sent.wait();
    // Repeated calls show that "try again" neither loses the header bytes already taken nor reads
    // them twice.
    for (int i = 0; i < 3; ++i) {
        auto m = c->read();
        ASSERT_FALSE(m);
        EXPECT_TRUE(m.error().would_block()) << m.error().text;
    }
    rest_may_go.open();
    std::vector<Message> got;
    auto deadline = std::chrono::steady_clock::now() + 5s;
    // Polls without sleeping until both messages are in; would_block is the one error accepted on
    // the way.
    while (got.size() < 2 && std::chrono::steady_clock::now() < deadline) {
        auto m = c->read();
        if (m) got.push_back(*m);
        else ASSERT_TRUE(m.error().would_block()) << m.error().text;
    }
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[0].payload, std::string(1000, 'a'));
    EXPECT_EQ(got[1].kind, MessageKind::Ping);
    // The peer thread writes `pong`, so it may be read only after the join. No flush was called,
    // so the Pong must have left during the reads.
    peer.join();
    // 0x8A is the FIN bit 0x80 plus opcode 0xA, Pong.
    EXPECT_EQ(pong, "\x8a" "ping!") << "a masked Pong with the Ping's data";
}

TEST(WsClient, NonBlockingWritesKeepWholeFramesQueuedUntilTheSocketTakesThem) {
    test::Gate may_read;
    std::vector<std::string> received;
    const int count = 32;
    RawPeer peer{[&](vd_net::TcpStream& s) {
        test::accept_upgrade(s, test::read_head(s));
        may_read.wait();
        for (int i = 0; i < count; ++i) received.push_back(test::read_client_frame(s));
    }};
    auto tcp = vd_net::TcpStream::connect(peer.address(), 2s);
    ASSERT_TRUE(tcp);
    // Set before the handshake takes the stream over. The frames come to 32 times 40000, or
    // 1280000 bytes, so that a flush stalls while the peer is not reading.
    int small = 32 * 1024;
    ::setsockopt(tcp->fd(), SOL_SOCKET, SO_SNDBUF, &small, sizeof small);
    auto c = handshake(std::move(*tcp), Request{*Url::parse(fmt::format("ws://{}/ws", peer.address()))});
    ASSERT_TRUE(c) << c.error().text;
    ASSERT_TRUE(c->stream().tcp().set_nonblocking(true));

    // Each send must succeed even when the socket is full, since the client queues the frame. The
    // letter marks the frame: 'A' to 'Z', then 'A' again from the 27th.
    for (int i = 0; i < count; ++i) ASSERT_TRUE(c->send(MessageKind::Binary, std::string(40000, static_cast<char>('A' + i % 26))));
    auto f = c->flush();
    ASSERT_FALSE(f) << "the peer is not reading yet";
    EXPECT_TRUE(f.error().would_block());
    EXPECT_GT(c->pending_output(), 0u);

    may_read.open();
    // Every flush goes on where the last one stopped. Waiting for POLLOUT in between avoids a busy
    // loop while the peer drains the socket.
    for (;;) {
        auto r = c->flush();
        if (r) break;
        ASSERT_TRUE(r.error().would_block()) << r.error().text;
        vd_net::wait_fd(c->stream().fd(), POLLOUT, 5s);
    }
    peer.join();
    ASSERT_EQ(received.size(), static_cast<std::size_t>(count));
    for (int i = 0; i < count; ++i) {
        // 0x82 is FIN plus opcode 2, Binary. One lost or repeated byte at a stall would shift all
        // later frames and show up here.
        EXPECT_EQ(received[i].substr(0, 1), "\x82") << i;
        EXPECT_EQ(received[i].substr(1), std::string(40000, static_cast<char>('A' + i % 26))) << i;
    }
}

TEST(WsClient, SpeaksThroughTlsToARealServer) {
    vd_net::testing::TestCa ca;
    PythonPeer peer{R"([{"text": "over tls"}, {"wait_messages": 1}])", {}, &ca};
    auto tcp = vd_net::TcpStream::connect(vd_net::SocketAddress::loopback_v4(peer.port()), 2s);
    ASSERT_TRUE(tcp);
    tcp->set_read_timeout(5s);
    // The server's certificate is issued by this test CA for "localhost", so both the name and the
    // root passed here have to match it.
    auto tls = vd_net::TlsStream::connect(std::move(*tcp), "localhost", {ca.cert_pem()});
    ASSERT_TRUE(tls) << tls.error().text;
    auto c = handshake(std::move(*tls), Request{*Url::parse(fmt::format("wss://localhost:{}/v1/connect/d1", peer.port()))});
    ASSERT_TRUE(c) << c.error().text;
    EXPECT_EQ(next(*c), std::pair(MessageKind::Text, std::string{"over tls"}));
    ASSERT_TRUE(c->send(MessageKind::Text, "back"));
    ASSERT_TRUE(c->flush());
    EXPECT_TRUE(peer.wait_for("TEXT \"back\""));
}

}  // namespace
}  // namespace vd_signal::ws
