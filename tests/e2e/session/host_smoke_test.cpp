// The stand-in host itself: it must answer the probe and hold the signalling
// conversation the session tests rely on. A small WebSocket reader written
// for this test stands on the viewer's side.

#include "coturn.hpp"
#include "stand_in_host.hpp"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <optional>
#include <stdexcept>

namespace vd_e2e {
namespace {

using namespace std::chrono_literals;

// A blocking loopback connection with a read buffer. fill() adds to the buffer and take() removes
// from its front, so bytes that arrive early wait there for the next reader.
class Tcp {
public:
    explicit Tcp(std::uint16_t port) : fd_(::socket(AF_INET, SOCK_STREAM, 0)) {
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(port);
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (::connect(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) throw std::runtime_error("connect");
    }
    ~Tcp() { ::close(fd_); }
    void write(const std::string& s) {
        // MSG_NOSIGNAL turns a write to a closed connection into an error; without it SIGPIPE
        // would end the whole test program. A partial send counts as a failure too.
        if (::send(fd_, s.data(), s.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(s.size()))
            throw std::runtime_error("send");
    }
    // Reads until `n` bytes are buffered; false on close or after the time-out.
    bool fill(std::size_t n, std::chrono::milliseconds timeout) {
        // A fixed deadline, so data trickling in can't stretch the wait: each poll gets only the
        // time that is left.
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        while (buffer.size() < n) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
            pollfd p{fd_, POLLIN, 0};
            // The check for time left must come before poll, which waits without limit when given
            // a negative time-out.
            if (left.count() <= 0 || ::poll(&p, 1, static_cast<int>(left.count())) <= 0) return false;
            char chunk[4096];
            const auto got = ::recv(fd_, chunk, sizeof chunk, 0);
            if (got <= 0) return false;
            // May bring in more than n bytes. What has arrived also stays buffered when fill()
            // returns false.
            buffer.append(chunk, static_cast<std::size_t>(got));
        }
        return true;
    }
    // Returns fewer than n bytes if the buffer holds fewer, so callers fill() first.
    std::string take(std::size_t n) {
        auto s = buffer.substr(0, n);
        buffer.erase(0, n);
        return s;
    }
    // The HTTP head of a response, through its blank line.
    std::string head(std::chrono::milliseconds timeout) {
        // Asking for one byte more than is buffered means "wait for anything new". The time-out
        // starts afresh with each such read, and an empty string means the head never became
        // complete.
        while (buffer.find("\r\n\r\n") == std::string::npos)
            if (!fill(buffer.size() + 1, timeout)) return {};
        // The 4 covers the blank line's own characters. Anything behind it, such as a first
        // WebSocket frame, stays in the buffer.
        return take(buffer.find("\r\n\r\n") + 4);
    }
    // Public because read_message() looks at a frame's header before it takes anything out.
    std::string buffer;

private:
    int fd_;
};

// The key is a constant, which is enough here: the tests look only at the status line of the
// answer.
std::string upgrade_request(const std::string& target) {
    return "GET " + target +
           " HTTP/1.1\r\nHost: 127.0.0.1\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
           "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n\r\n";
}

// One text message from the server (its frames are not masked).
std::optional<nlohmann::json> read_message(Tcp& tcp) {
    if (!tcp.fill(2, 10s)) return std::nullopt;
    const auto b1 = static_cast<std::uint8_t>(tcp.buffer[1]);
    // The low seven bits are the length itself up to 125. 126 means that two length bytes follow
    // and 127 that eight do, giving headers of 4 and 10 bytes.
    std::size_t header = 2, length = b1 & 0x7F;
    if (length == 126) header = 4;
    if (length == 127) header = 10;
    if (!tcp.fill(header, 10s)) return std::nullopt;
    if (header > 2) {
        length = 0;
        // The longer lengths are big-endian: bytes 0x01 0x2C give 1 * 256 + 44 = 300. The cast
        // keeps a byte above 0x7F from being widened to a negative number.
        for (std::size_t i = 2; i < header; ++i) length = (length << 8) | static_cast<std::uint8_t>(tcp.buffer[i]);
    }
    if (!tcp.fill(header + length, 10s)) return std::nullopt;
    // Nothing is taken until the whole frame is buffered, so a time-out leaves the buffer at the
    // start of a frame.
    tcp.take(header);
    return nlohmann::json::parse(tcp.take(length));
}

TEST(StandInHost, AnswersTheProbeWithAHostInfo) {
    StandInHost host{{"--name", "Probe Box", "--info-session", "loginwindow"}};
    Tcp tcp{host.port()};
    tcp.write("GET /api/info HTTP/1.1\r\nHost: " + host.address() + "\r\nConnection: close\r\n\r\n");
    const auto head = tcp.head(10s);
    ASSERT_EQ(head.rfind("HTTP/1.1 200", 0), 0u) << head;
    // "Connection: close" was requested, so the body is read until the host closes or stays silent
    // for five seconds. The head has already been taken, which leaves only the JSON in the buffer.
    while (tcp.fill(tcp.buffer.size() + 1, 5s)) {
    }
    const auto info = nlohmann::json::parse(tcp.buffer);
    EXPECT_EQ(info["app"], "vdhost");
    EXPECT_EQ(info["name"], "Probe Box");
    EXPECT_EQ(info["session"], "loginwindow");
    EXPECT_TRUE(info["build"].is_number_integer());
    EXPECT_TRUE(info["sessions"].is_number_integer());
}

TEST(StandInHost, GreetsThenOffersH264VideoAndDataChannels) {
    StandInHost host{{"--mic", "idle", "--features", "sound,view"}};
    Tcp tcp{host.port()};
    tcp.write(upgrade_request("/ws?display=2"));
    const auto head = tcp.head(10s);
    ASSERT_EQ(head.rfind("HTTP/1.1 101", 0), 0u) << head;

    std::vector<nlohmann::json> messages;
    // The offer ends the greeting, so the count below also shows that nothing else was sent before
    // it.
    while (messages.empty() || messages.back()["type"] != "offer") {
        auto m = read_message(tcp);
        ASSERT_TRUE(m) << host.output();
        messages.push_back(*m);
    }
    ASSERT_EQ(messages.size(), 4u);
    EXPECT_EQ(messages[0]["type"], "welcome");
    EXPECT_EQ(messages[0]["mic"], "idle");
    EXPECT_EQ(messages[1], (nlohmann::json{{"type", "features"}, {"features", {"sound", "view"}}}));
    EXPECT_EQ(messages[2]["type"], "displays");
    EXPECT_EQ(messages[2]["display"], 2) << "the display asked for in the query is the one streamed";

    const std::string sdp = messages[3]["sdp"];
    EXPECT_NE(sdp.find("m=video"), std::string::npos);
    EXPECT_NE(sdp.find("H264/90000"), std::string::npos);
    EXPECT_EQ(sdp.find("VP8"), std::string::npos);
    EXPECT_EQ(sdp.find("m=audio"), std::string::npos);
    EXPECT_NE(sdp.find("m=application"), std::string::npos);
    // Without trickling, the host's candidates are part of the offer itself.
    EXPECT_NE(sdp.find("typ host"), std::string::npos);
    EXPECT_TRUE(host.wait_for_record([](auto& r) { return r.value("query", "") == "display=2"; }, 1s).is_object());
}

// Skips the greeting and returns the offer's SDP, or an empty string if the connection ends, goes
// quiet or brings ten messages without an offer.
std::string offer_sdp(Tcp& tcp) {
    for (int i = 0; i < 10; ++i) {
        auto m = read_message(tcp);
        if (!m) return {};
        if ((*m)["type"] == "offer") return (*m)["sdp"];
    }
    return {};
}

TEST(StandInHost, RelayOnlyOffersRelayedCandidatesAlone) {
    // Declared before the host, so the relay is up when the host starts and outlasts it.
    Coturn turn;
    StandInHost host{{"--relay-only", "--ice-server", turn.url(), "--ice-user", Coturn::user, "--ice-pass",
                      Coturn::password}};
    Tcp tcp{host.port()};
    tcp.write(upgrade_request("/ws"));
    ASSERT_EQ(tcp.head(10s).rfind("HTTP/1.1 101", 0), 0u);
    const auto sdp = offer_sdp(tcp);
    ASSERT_FALSE(sdp.empty()) << host.output() << turn.output();
    EXPECT_NE(sdp.find("typ relay"), std::string::npos) << sdp;
    // Both checks are needed: a relayed candidate could also appear beside direct ones.
    EXPECT_EQ(sdp.find("typ host"), std::string::npos) << sdp;
}

TEST(StandInHost, TrickledCandidatesComeAsIceMessagesBeforeTheOffer) {
    StandInHost host{{"--trickle", "before"}};
    Tcp tcp{host.port()};
    tcp.write(upgrade_request("/ws"));
    ASSERT_EQ(tcp.head(10s).rfind("HTTP/1.1 101", 0), 0u);
    std::vector<nlohmann::json> ice;
    std::string sdp;
    // Stops at the first offer, so all the candidates collected came before it.
    for (int i = 0; i < 20 && sdp.empty(); ++i) {
        auto m = read_message(tcp);
        ASSERT_TRUE(m);
        if ((*m)["type"] == "ice") ice.push_back(*m);
        if ((*m)["type"] == "offer") sdp = (*m)["sdp"];
    }
    ASSERT_FALSE(ice.empty());
    EXPECT_EQ(std::string{ice[0]["candidate"]}.rfind("candidate:", 0), 0u);
    EXPECT_EQ(sdp.find("a=candidate:"), std::string::npos);
}

TEST(StandInHost, RefusesTheUpgradeWhenTold) {
    StandInHost host{{"--refuse", "403"}};
    Tcp tcp{host.port()};
    tcp.write(upgrade_request("/ws"));
    const auto head = tcp.head(10s);
    EXPECT_EQ(head.rfind("HTTP/1.1 403", 0), 0u) << head;
}

TEST(StandInHost, SendsAnErrorInsteadOfAnOfferWhenTold) {
    StandInHost host{{"--before-offer", "error:not now"}};
    Tcp tcp{host.port()};
    tcp.write(upgrade_request("/ws"));
    ASSERT_EQ(tcp.head(10s).rfind("HTTP/1.1 101", 0), 0u);
    std::vector<std::string> types;
    for (int i = 0; i < 5; ++i) {
        auto m = read_message(tcp);
        ASSERT_TRUE(m);
        types.push_back((*m)["type"]);
        if (types.back() == "error") {
            EXPECT_EQ((*m)["message"], "not now");
            break;
        }
    }
    // The exact list shows that the usual greeting still comes first and that the error takes the
    // offer's place as the fourth message.
    EXPECT_EQ(types, (std::vector<std::string>{"welcome", "features", "displays", "error"}));
}

}  // namespace
}  // namespace vd_e2e
