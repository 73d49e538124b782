// The signalling connection against a real WebSocket server
// (python3-websockets) and, byte by byte, against a scripted raw peer.

#include "ws_peers.hpp"

#include "vd_signal/connection.hpp"
#include "vd_signal/relay.hpp"

#include "vd_base/log.hpp"

#include <gtest/gtest.h>

#include <chrono>

using namespace std::chrono_literals;

namespace vd_signal {
namespace {

using M = SignalMessage;
using test::PythonPeer;
using test::RawPeer;

// Records a failure but lets the test go on, so an error and "no message" both come back as
// nullopt. error() is evaluated only when the check fails, since the streamed text is built only
// then.
std::optional<M> ok(const std::expected<std::optional<M>, SignalError>& r) {
    EXPECT_TRUE(r) << r.error().display();
    return r ? *r : std::nullopt;
}

// A filter that answers from the tables the test gives it.
struct ScriptedFilter : SignalFilter {
    // By default texts pass unchanged and nothing is added to what is sent, so a test replaces
    // just the direction it is about.
    std::function<FilterVerdict(std::string_view)> in = [](std::string_view) { return FilterVerdict::pass(); };
    std::function<std::expected<std::vector<std::string>, std::string>(const M&)> out = [](const M&) {
        return std::vector<std::string>{};
    };
    // Counter raised by the destructor, or null when the test doesn't care. It has to outlive the
    // filter.
    int* destroyed = nullptr;
    ~ScriptedFilter() override {
        if (destroyed) ++*destroyed;
    }
    std::expected<std::vector<std::string>, std::string> outgoing(const M& m) override { return out(m); }
    FilterVerdict incoming(std::string_view text) override { return in(text); }
};

// A raw peer that accepts the upgrade and sends `frames` in the same write,
// so that they are all buffered by the time the handshake is over; then runs `after`.
RawPeer upgrade_then(std::string frames, std::function<void(vd_net::TcpStream&)> after = {}) {
    return RawPeer{[frames = std::move(frames), after = std::move(after)](vd_net::TcpStream& s) {
        // The request must be read first, because the answer is built from its Sec-WebSocket-Key.
        auto head = test::read_head(s);
        (void)s.write_all(vd_net::as_bytes(test::upgrade_answer(test::header_of(head, "Sec-WebSocket-Key")) + frames));
        // Without a callback the peer keeps its socket open until the client closes, for at most
        // 10 s; otherwise a test would see the end of the stream after the last frame. A callback
        // that returns at once brings about just that end.
        if (after) after(s);
        else test::wait_for_close(s, 10s);
    }};
}

// 0x81 is the final bit together with the Text opcode, so the whole text travels in one frame.
std::string text_frame(std::string_view text) { return test::server_frame(0x81, text); }

// Throws because the ASSERT macros can't be used in a function that returns a value; the exception
// fails the test that called it.
SignalConnection open(const vd_net::SocketAddress& at) {
    auto c = connect(at.to_string(), "", 5s);
    if (!c) throw std::runtime_error(c.error().display());
    return std::move(*c);
}

// Waits in slices of 50 ms until a message comes or the time is up. A receive error is recorded as
// a test failure and also ends the wait, so tests that expect an error call recv_timeout
// themselves.
std::optional<M> poll(SignalConnection& c, std::chrono::milliseconds within = 5s) {
    auto deadline = std::chrono::steady_clock::now() + within;
    while (std::chrono::steady_clock::now() < deadline) {
        auto m = c.recv_timeout(50ms);
        EXPECT_TRUE(m) << m.error().display();
        if (!m) return std::nullopt;
        if (*m) return *m;
    }
    return std::nullopt;
}

TEST(SignalConnection, RequestsTheHostsEndpointWithTheAddressAsGiven) {
    struct Case {
        const char* host;
        const char* query;
        const char* path;
    };
    for (const auto& c : {Case{"127.0.0.1", "", "/ws"}, Case{"localhost", "display=1", "/ws?display=1"}}) {
        PythonPeer peer{"[{\"hold\": true}]"};
        auto address = fmt::format("{}:{}", c.host, peer.port());
        auto conn = connect(address, c.query, 5s);
        ASSERT_TRUE(conn) << conn.error().display();
        // The expected text stops inside the header list: it pins the path and Host as the first
        // header and leaves the later headers open.
        EXPECT_TRUE(peer.wait_for(fmt::format(R"(REQUEST {{"path": "{}", "headers": [["Host", "{}"])", c.path, address)))
            << peer.output();
        EXPECT_EQ(conn->peer_addr(), vd_net::SocketAddress::loopback_v4(peer.port()));
        EXPECT_EQ(conn->local_addr().ip(), vd_net::IpAddress::v4(127, 0, 0, 1));
        EXPECT_TRUE(conn->ice_servers().empty());
        EXPECT_FALSE(conn->relay_only());
    }
}

TEST(SignalConnection, CarriesMessagesBothWaysWithARealServer) {
    PythonPeer peer{R"([{"text": "{\"type\":\"offer\",\"sdp\":\"v=0\"}"},
                        {"binary": "7b2274797065223a22627965227d"},
                        {"ping": "x"},
                        {"text": "{\"type\":\"error\",\"message\":\"after ping\"}"},
                        {"wait_messages": 1}, {"hold": true}])"};
    auto c = open(vd_net::SocketAddress::loopback_v4(peer.port()));
    // The messages must come out in the order of the script. The error text behind the Ping proves
    // that reading went on past it, and the wait for PONG that it was answered as well.
    EXPECT_EQ(poll(c), (M{M::Offer{"v=0"}}));
    EXPECT_EQ(poll(c), (M{M::Bye{}})) << "a Binary message is read as text";
    EXPECT_EQ(poll(c), (M{M::Error{"after ping"}})) << "the Ping is skipped";
    EXPECT_TRUE(peer.wait_for("PONG"));
    ASSERT_TRUE(c.send(M{M::Answer{"v=0 answer"}}));
    EXPECT_TRUE(peer.wait_for(R"(TEXT "{\"type\":\"answer\",\"sdp\":\"v=0 answer\"}")")) << peer.output();
}

TEST(SignalConnection, APeersCloseEndsItAndLaterCallsFindItClosed) {
    PythonPeer peer{R"([{"close": [1000, "bye"]}])"};
    auto c = open(vd_net::SocketAddress::loopback_v4(peer.port()));
    std::expected<std::optional<M>, SignalError> r;
    // r starts out holding an empty optional, so the loop is entered. It ends on the first error
    // or message, or after 100 tries of 50 ms, about 5 s, so a lost Close fails the test and
    // doesn't hang it.
    for (int i = 0; i < 100 && r && !*r; ++i) r = c.recv_timeout(50ms);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), SignalError::closed("closed by peer"));
    EXPECT_EQ(r.error().display(), "signaling closed: closed by peer");
    EXPECT_TRUE(c.closed());
    // The reason is given once. After that both directions report "already closed", whoever ended
    // the connection.
    EXPECT_EQ(c.try_recv().error(), SignalError::closed("already closed"));
    EXPECT_EQ(c.send(M{M::Bye{}}).error(), SignalError::closed("already closed"));
}

TEST(SignalConnection, CloseSendsOneCloseWithoutCodeAndDoesNotWait) {
    PythonPeer peer{R"([{"hold": true}])"};
    auto c = open(vd_net::SocketAddress::loopback_v4(peer.port()));
    auto start = std::chrono::steady_clock::now();
    // Repeated closing must be harmless: three calls, and the peer may log just one CLOSED line.
    // 1005 is the code a WebSocket library reports for a Close frame that has no code in it.
    c.close();
    c.close();
    c.shutdown();
    EXPECT_LT(std::chrono::steady_clock::now() - start, 1s) << "no wait for the peer, which never answers";
    EXPECT_TRUE(peer.wait_for("CLOSED 1005")) << peer.output();
    auto out = peer.output();
    // Searches again from behind the first hit; npos means there was no second Close.
    EXPECT_EQ(out.find("CLOSED", out.find("CLOSED") + 1), std::string::npos);
    EXPECT_EQ(c.send(M{M::Bye{}}).error(), SignalError::closed("already closed"));
    EXPECT_EQ(c.recv_timeout(1ms).error(), SignalError::closed("already closed"));
}

TEST(SignalConnection, DroppingItClosesIt) {
    PythonPeer peer{R"([{"hold": true}])"};
    { auto c = open(vd_net::SocketAddress::loopback_v4(peer.port())); }
    // The connection died with the inner scope, with no call to close, so this Close comes from
    // its destructor.
    EXPECT_TRUE(peer.wait_for("CLOSED 1005")) << peer.output();
}

TEST(SignalConnection, RefusedUpgradeGivesTheStatusLineOnly) {
    // The body mentions another status on purpose. The exact comparison below fails if any of the
    // body gets into the error or is taken for the status.
    PythonPeer peer{"[]", {"--status", "403", "--body", "no 404 here"}};
    auto c = connect(fmt::format("127.0.0.1:{}", peer.port()), "", 5s);
    ASSERT_FALSE(c);
    EXPECT_EQ(c.error(), SignalError::handshake("HTTP error: 403 Forbidden"));
    EXPECT_EQ(c.error().display(), "signaling handshake: HTTP error: 403 Forbidden");
}

TEST(SignalConnection, ConnectFailuresBeforeTheWebSocket) {
    // The listener is a temporary and is gone at the end of this statement. That leaves a port
    // which was free a moment ago and has no one listening, so connecting to it is refused.
    auto dead_port = vd_net::TcpListener::bind(vd_net::SocketAddress::loopback_v4(0))->local_addr()->port();
    struct Case {
        std::string address;
        SignalError::Kind kind;
        const char* text;
    };
    // Each case fails at a different step: connecting, looking up the name, splitting the address,
    // reading the port. Names under .invalid are reserved and never resolve. Only part of the text
    // is compared, and all four share the prefix "signaling: ".
    const Case cases[] = {
        {fmt::format("127.0.0.1:{}", dead_port), SignalError::Kind::Io, "refused"},
        {"no-such-host.invalid:7400", SignalError::Kind::Io, "failed to lookup address"},
        {"vdcloud", SignalError::Kind::Io, "invalid socket address"},   // not a cloud address: 7 bytes
        {"VDCLOUD:abc", SignalError::Kind::Io, "invalid port value"},  // the prefix is case-sensitive
    };
    for (const auto& c : cases) {
        auto r = connect(c.address, "", 1s);
        ASSERT_FALSE(r) << c.address;
        EXPECT_EQ(r.error().kind, c.kind) << c.address;
        EXPECT_NE(r.error().text.find(c.text), std::string::npos) << c.address << ": " << r.error().text;
        EXPECT_TRUE(r.error().display().starts_with("signaling: ")) << r.error().display();
    }
}

TEST(SignalConnection, AHostSilentDuringTheHandshakeRunsIntoTheTimeOutAndTheSocketIsClosed) {
    std::chrono::steady_clock::duration closed_after{};
    // The peer reads the request and never answers. It would wait 10 s for the close, so a time
    // below 5 s shows that the client closed its socket when its own 200 ms ran out.
    RawPeer peer{[&](vd_net::TcpStream& s) {
        test::read_head(s);
        auto start = std::chrono::steady_clock::now();
        test::wait_for_close(s, 10s);
        closed_after = std::chrono::steady_clock::now() - start;
    }};
    auto r = connect(peer.address().to_string(), "", 200ms);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), SignalError::handshake("Interrupted handshake (WouldBlock)"));
    // closed_after is written by the peer's callback, so it may be read only after the join.
    peer.join();
    EXPECT_LT(closed_after, 5s);
}

TEST(SignalConnection, ReceiveSkipsBadTextsAndTakesEverythingBufferedInOneTry) {
    // The first text is no JSON at all, the second is JSON with a number as its type. All three
    // frames arrive with the upgrade answer, so a single try_recv has to step over two and return
    // the third.
    auto peer = upgrade_then(text_frame("not json") + text_frame(R"({"type":7})") + text_frame(R"({"type":"bye"})"));
    auto c = open(peer.address());
    EXPECT_EQ(ok(c.try_recv()), (std::optional<M>{M{M::Bye{}}}));
    EXPECT_EQ(ok(c.try_recv()), std::optional<M>{}) << "nothing more, and no waiting";
    EXPECT_FALSE(c.closed());
}

TEST(SignalConnection, NonBlockingReceiveResumesASplitFrameAndAnswersPings) {
    // The gates fix the order between the two sides: the peer sends the rest of the frame only
    // after the test has seen an empty receive in the middle of it. They are declared before the
    // peer, which holds references to them.
    test::Gate first_half, second_half;
    std::string pong;
    // The JSON around the sdp takes 25 bytes, so the payload is 5025 long and the cut at 2000
    // falls well inside it.
    auto frame = text_frame(R"({"type":"offer","sdp":")" + std::string(5000, 's') + R"("})");
    auto peer = upgrade_then(test::server_frame(0x89, "hi") + frame.substr(0, 2000), [&](vd_net::TcpStream& s) {
        pong = test::read_client_frame(s);
        first_half.open();
        second_half.wait();
        (void)s.write_all(vd_net::as_bytes(frame.substr(2000)));
        test::wait_for_close(s, 10s);
    });
    auto c = open(peer.address());
    // This call finds the Ping and part of the offer: it answers the one, keeps the other and
    // returns without a message.
    EXPECT_EQ(ok(c.try_recv()), std::optional<M>{});
    ASSERT_TRUE(first_half.wait());
    // 0x8A is a final Pong, and its payload repeats that of the Ping. The wait on the gate above
    // makes pong ready to read.
    EXPECT_EQ(pong, "\x8a" "hi");
    EXPECT_EQ(ok(c.try_recv()), std::optional<M>{});
    second_half.open();
    auto m = poll(c);
    ASSERT_TRUE(m);
    EXPECT_EQ(*m, (M{M::Offer{std::string(5000, 's')}}));
}

TEST(SignalConnection, MessagesUpToOneMebibyteAndNoLarger) {
    // The wrapper around the sdp is 25 bytes, hence the subtraction: the text is 1048576 bytes,
    // exactly the limit.
    auto exact = R"({"type":"offer","sdp":")" + std::string(1024 * 1024 - 25, 'v') + R"("})";
    ASSERT_EQ(exact.size(), 1024u * 1024u);
    // The second frame is one byte longer. A trailing space keeps its JSON valid, so size is the
    // only ground for refusing it, and 0x82 shows that Binary messages are held to the same limit.
    auto peer = upgrade_then(text_frame(exact) + test::server_frame(0x82, exact + " "));
    auto c = open(peer.address());
    auto m = poll(c);
    ASSERT_TRUE(m);
    EXPECT_EQ(std::get<M::Offer>(m->kind).sdp.size(), 1024u * 1024u - 25);
    auto over = c.recv_timeout(2s);
    ASSERT_FALSE(over);
    EXPECT_EQ(over.error().kind, SignalError::Kind::Closed);
    EXPECT_NE(over.error().text.find("Message too long"), std::string::npos) << over.error().text;
    EXPECT_TRUE(c.closed());
}

TEST(SignalConnection, AHostThatStopsReadingFailsASendAfterTheWriteTimeOut) {
    test::Gate done;
    auto peer = upgrade_then("", [&](vd_net::TcpStream&) { done.wait(); });  // never reads again
    auto c = open(peer.address());
    const M big{M::Offer{std::string(512 * 1024, 's')}};
    std::expected<void, SignalError> sent;
    auto began = std::chrono::steady_clock::now();
    // At most 400 sends of 512 KiB, 200 MiB in all, which is meant to be more than the socket
    // buffers of both ends take. began is set anew each time, so took covers just the send that
    // failed.
    for (int i = 0; i < 400 && sent; ++i) {
        began = std::chrono::steady_clock::now();
        sent = c.send(big);
    }
    const auto took = std::chrono::steady_clock::now() - began;
    // Opened before the first ASSERT, which would leave the test while the peer still waits at the
    // gate.
    done.open();
    ASSERT_FALSE(sent) << "the socket buffers took 200 MiB";
    EXPECT_EQ(sent.error(), SignalError::closed("write timed out")) << sent.error().display();
    EXPECT_TRUE(c.closed());
    EXPECT_GE(took, write_timeout - 100ms);
    EXPECT_LT(took, write_timeout + 3s);
}

TEST(SignalConnection, AnEndWithoutCloseIsAClosedError) {
    // The callback returns at once, so the stream ends right after the text with no Close frame.
    // The text must still be delivered before the end is reported.
    auto peer = upgrade_then(text_frame(R"({"type":"bye"})"), [](vd_net::TcpStream&) {});
    auto c = open(peer.address());
    EXPECT_EQ(poll(c), (M{M::Bye{}}));
    peer.join();
    std::expected<std::optional<M>, SignalError> r;
    for (int i = 0; i < 100 && r && !*r; ++i) r = c.recv_timeout(50ms);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind, SignalError::Kind::Closed);
    // That wording belongs to a real Close frame; a bare end must be told apart from it.
    EXPECT_NE(r.error().text, "closed by peer");
}

TEST(SignalConnection, ReceiveTimeOutsBelowAMillisecondWaitOne) {
    auto peer = upgrade_then("");
    auto c = open(peer.address());
    struct Case {
        std::chrono::nanoseconds asked, at_least;
    };
    // 0 and 500 us are both raised to 1 ms, longer times are kept. The lower bound allows 100 us
    // for clock differences, the upper one a full second for a busy machine.
    for (auto [asked, at_least] : {Case{0ns, 1ms}, Case{500us, 1ms}, Case{2ms, 2ms}, Case{30ms, 30ms}}) {
        auto start = std::chrono::steady_clock::now();
        auto r = c.recv_timeout(asked);
        auto took = std::chrono::steady_clock::now() - start;
        ASSERT_TRUE(r) << r.error().display();
        EXPECT_FALSE(*r);
        EXPECT_GE(took, at_least - 100us) << asked.count();
        EXPECT_LT(took, at_least + 1s) << asked.count();
    }
}

TEST(SignalFilter, HoldReleaseDropAndRejectShapeWhatIsDelivered) {
    // A text named "!..." goes as it is; any other name becomes a "path" message with that `via`.
    auto bye = [](std::string_view via) {
        if (via.starts_with('!')) return std::string{via};
        return fmt::format(R"({{"type":"path","direct":false,"via":"{}"}})", via);
    };
    // std::get throws if some other message arrives, which fails the test as well.
    auto via = [](const std::optional<M>& m) { return m ? std::get<M::Path>(m->kind).via : std::string{"none"}; };
    struct Case {
        const char* what;
        std::vector<std::string> sent;                    // the via of each text, in order
        std::map<std::string, FilterVerdict::Kind> verdicts;  // by via; Pass when missing
        std::vector<std::string> delivered;               // one try_recv each; "none" for no message
    };
    using K = FilterVerdict::Kind;
    // In the first case one try_recv reads h1 to h3, holds them, meets rel and returns h1; the
    // next calls give h2, h3 and after. The releasing text itself is never delivered. In the
    // second case the release has nothing to give, so the same call reads on to next.
    const Case cases[] = {
        {"three held, released by a fourth", {"h1", "h2", "h3", "rel", "after"},
         {{"h1", K::Hold}, {"h2", K::Hold}, {"h3", K::Hold}, {"rel", K::Release}}, {"h1", "h2", "h3", "after", "none"}},
        {"release with nothing held reads on", {"rel", "next"}, {{"rel", K::Release}}, {"next", "none"}},
        {"dropped texts never arrive", {"d1", "kept", "d2"}, {{"d1", K::Drop}, {"d2", K::Drop}}, {"kept", "none"}},
        {"held texts that do not parse are skipped on release", {"!not json", "h2", "rel", "next"},
         {{"!not json", K::Hold}, {"h2", K::Hold}, {"rel", K::Release}}, {"h2", "next", "none"}},
        {"a release of nothing that parses returns nothing by itself", {"!bad", "rel"},
         {{"!bad", K::Hold}, {"rel", K::Release}}, {"none"}},
    };
    for (const auto& c : cases) {
        std::string frames;
        for (const auto& v : c.sent) frames += text_frame(bye(v));
        auto peer = upgrade_then(frames);
        auto conn = open(peer.address());
        auto f = std::make_unique<ScriptedFilter>();
        f->in = [&](std::string_view text) {
            // Texts are matched whole, by building each again from its name. One without an entry
            // in the table passes.
            for (const auto& [v, k] : c.verdicts)
                if (text == bye(v)) return FilterVerdict{k, {}};
            return FilterVerdict::pass();
        };
        conn.set_filter(std::move(f));
        std::vector<std::string> got;
        // The length of delivered sets the number of calls, so a closing "none" checks that
        // nothing is left over.
        for (std::size_t i = 0; i < c.delivered.size(); ++i) {
            auto m = conn.try_recv();
            ASSERT_TRUE(m) << c.what << ": " << m.error().display();
            got.push_back(via(*m));
        }
        EXPECT_EQ(got, c.delivered) << c.what;
    }
}

TEST(SignalFilter, TheHeldQueueRefusesWhatIsOverItsCountOrItsBytes) {
    auto path = [](std::size_t i, std::size_t size) {
        auto text = fmt::format(R"({{"type":"path","direct":false,"via":"{}"}})", i);
        // Pads inside the via string, in front of the closing quote and brace, so the text stays
        // valid JSON. With size 40 and index 7 the text is already 40 bytes and gets no padding;
        // index 12 gives 41 and is left as it is.
        return text.insert(text.size() - 2, std::string(size > text.size() ? size - text.size() : 0, 'x'));
    };
    struct Case {
        const char* what;
        std::size_t texts;
        std::size_t size;  // of each text
        std::size_t kept;
    };
    // The first case sends two texts more than the count limit, small enough to leave the bytes
    // out of it. In the second the integer division gives the number of whole texts of 1000000
    // bytes that fit.
    const Case cases[] = {
        {"by count", held_count_limit + 2, 40, held_count_limit},
        {"by bytes", 6, 1'000'000, held_bytes_limit / 1'000'000},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::string frames;
        for (std::size_t i = 0; i < c.texts; ++i) frames += text_frame(path(i, c.size));
        // Not JSON, which doesn't matter: the filter sees it first and answers with a release.
        frames += text_frame("release");
        auto peer = upgrade_then(frames);
        auto conn = open(peer.address());
        auto f = std::make_unique<ScriptedFilter>();
        f->in = [](std::string_view text) { return text == "release" ? FilterVerdict::release() : FilterVerdict::hold(); };
        conn.set_filter(std::move(f));
        std::vector<std::string> warnings;
        vd_base::log::set_sink([&](const vd_base::log::Record& r) {
            if (r.level == vd_base::log::Level::Warn) warnings.emplace_back(r.message);
        });
        std::vector<std::string> got;
        // Ends after half a second without a message. The number in front of the padding tells
        // which text came back; without an x, substr keeps all of via.
        while (auto m = poll(conn, 500ms)) {
            auto via = std::get<M::Path>(m->kind).via;
            got.push_back(via.substr(0, via.find('x')));
        }
        // Taken out before the ASSERTs, which may leave the scope of warnings while the sink still
        // refers to it.
        vd_base::log::set_sink({});
        ASSERT_EQ(got.size(), c.kept);
        EXPECT_EQ(got.front(), "0") << "the oldest are kept, in order";
        EXPECT_EQ(got.back(), std::to_string(c.kept - 1));
        // One warning for each refused text, so always two in the count case.
        ASSERT_EQ(warnings.size(), c.texts - c.kept);
        EXPECT_TRUE(warnings[0].starts_with(fmt::format("held queue full ({} texts, ", c.kept))) << warnings[0];
    }
}

TEST(SignalFilter, ARejectionClosesTheConnectionWithTheFiltersSentence) {
    PythonPeer peer{R"([{"text": "{\"type\":\"offer\",\"sdp\":\"x\"}"}, {"hold": true}])"};
    auto c = open(vd_net::SocketAddress::loopback_v4(peer.port()));
    auto f = std::make_unique<ScriptedFilter>();
    f->in = [](std::string_view) { return FilterVerdict::reject("the host's signature does not match"); };
    c.set_filter(std::move(f));
    std::expected<std::optional<M>, SignalError> r;
    for (int i = 0; i < 100 && r && !*r; ++i) r = c.recv_timeout(50ms);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), SignalError::refused("the host's signature does not match"));
    // A refusal is shown as the filter's bare sentence, without the "signaling" prefix that the
    // other errors carry.
    EXPECT_EQ(r.error().display(), "the host's signature does not match");
    EXPECT_TRUE(c.closed());
    EXPECT_TRUE(peer.wait_for("CLOSED 1005")) << peer.output();
}

TEST(SignalFilter, OutgoingTextsFollowTheMessageAndARefusalWritesNothing) {
    PythonPeer peer{R"([{"hold": true}])"};
    auto c = open(vd_net::SocketAddress::loopback_v4(peer.port()));
    EXPECT_FALSE(c.has_filter()) << "a direct connection has no filter";
    int destroyed = 0;
    auto first = std::make_unique<ScriptedFilter>();
    first->destroyed = &destroyed;
    c.set_filter(std::move(first));
    auto f = std::make_unique<ScriptedFilter>();
    // The return type is spelled out because the branches return different types, a list and an
    // unexpected, which a lambda can't reconcile by itself.
    f->out = [](const M& m) -> std::expected<std::vector<std::string>, std::string> {
        if (std::holds_alternative<M::Answer>(m.kind)) return std::vector<std::string>{"extra one", "extra two"};
        if (std::holds_alternative<M::Bye>(m.kind)) return std::unexpected("no cloud session yet");
        return std::vector<std::string>{};
    };
    c.set_filter(std::move(f));
    // The old filter goes as soon as it is replaced, not when the connection ends.
    EXPECT_EQ(destroyed, 1) << "the earlier filter is destroyed";
    EXPECT_TRUE(c.has_filter());

    auto refused = c.send(M{M::Bye{}});
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), SignalError::refused("no cloud session yet"));
    // Unlike a rejected incoming text, a refused send leaves the connection open, and the Answer
    // below goes through on it.
    EXPECT_FALSE(c.closed());

    ASSERT_TRUE(c.send(M{M::Answer{"a"}}));
    // Waiting for the last of the three texts means the output taken next holds the earlier ones
    // too.
    EXPECT_TRUE(peer.wait_for(R"(TEXT "extra two")")) << peer.output();
    auto out = peer.output();
    auto answer = out.find(R"(TEXT "{\"type\":\"answer\",\"sdp\":\"a\"}")");
    auto one = out.find(R"(TEXT "extra one")");
    auto two = out.find(R"(TEXT "extra two")");
    // A text that isn't found gives npos, the largest value, so a missing answer fails here as a
    // wrong order does.
    EXPECT_LT(answer, one);
    EXPECT_LT(one, two);
    EXPECT_EQ(out.find("bye"), std::string::npos) << "the refused message never reached the wire";
}

}  // namespace
}  // namespace vd_signal
