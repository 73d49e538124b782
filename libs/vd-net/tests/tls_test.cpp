/*
 * Tests the TLS client against two kinds of server: the openssl command-line tool for certificate
 * and name checks, and an in-process thread for cases that depend on timing. Certificates come
 * from a TestCa made in each test, whose root dial() passes on as extra trust. dial() connects
 * over TCP, sets time limits and then runs the handshake, so a failure in any of these steps comes
 * back as one error. The later tests cover non-blocking writes, a connection cut short and a peer
 * that stays silent.
 */
#include "vd_net/stream.hpp"
#include "vd_net_test/test_ca.hpp"
#include "vd_net/tls.hpp"

#include "vd_testsupport/net.hpp"
#include "vd_testsupport/process.hpp"
#include "vd_testsupport/temp_dir.hpp"

#include <gtest/gtest.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>

#include <future>
#include <poll.h>
#include <thread>

using namespace std::chrono_literals;

namespace vd_net {
namespace {

using testing::Issued;
using testing::TestCa;

// Copies the bytes, so the text outlives the read buffer that callers reuse.
std::string text_of(std::span<const std::byte> b) { return {reinterpret_cast<const char*>(b.data()), b.size()}; }

// `openssl s_server -rev` on loopback: answers each line reversed. With
// `sni` it shows `sni_cert` only to clients that name that host.
class SServer {
public:
    SServer(const Issued& cert, const std::optional<std::pair<std::string, Issued>>& sni = std::nullopt) {
        auto [crt, key] = cert.write(dir_.path(), "server");
        // The port must be known before the process starts, because it goes on the command line
        // and into address().
        port_ = vd_testsupport::free_port(SOCK_STREAM);
        std::vector<std::string> argv{"openssl", "s_server", "-accept", fmt::format("127.0.0.1:{}", port_),
                                      "-cert", crt.string(), "-key", key.string(), "-rev", "-no-CAfile"};
        if (sni) {
            auto [crt2, key2] = sni->second.write(dir_.path(), "sni");
            argv.insert(argv.end(), {"-servername", sni->first, "-cert2", crt2.string(), "-key2", key2.string()});
        }
        proc_.emplace(vd_testsupport::Process::start(argv));
        // s_server prints ACCEPT once it is listening; a client that dialled earlier would be
        // refused.
        EXPECT_TRUE(proc_->wait_for_output("ACCEPT", 10s)) << proc_->output();
    }
    SocketAddress address() const { return SocketAddress::loopback_v4(port_); }

private:
    // Members are destroyed in reverse order, so the process object goes before the folder holding
    // the files it was given.
    vd_testsupport::TempDir dir_{"vd-net-tls"};
    std::uint16_t port_ = 0;
    std::optional<vd_testsupport::Process> proc_;
};

std::expected<TlsStream, Error> dial(const SocketAddress& at, std::string_view name, const std::string& root) {
    auto tcp = TcpStream::connect(at, 2s);
    if (!tcp) return std::unexpected(tcp.error());
    // The limits are set before the handshake, so a server that stops answering fails the test
    // after five seconds instead of hanging it.
    tcp->set_read_timeout(5s);
    tcp->set_write_timeout(5s);
    return TlsStream::connect(std::move(*tcp), name, TlsOptions{root});
}

// The line must end in a newline, because the server answers whole lines and the loop waits for
// one. A reply may arrive in several reads. On an error or end of stream the part received so far
// is returned, and the caller's comparison fails.
std::string echo_line(TlsStream& tls, std::string_view line) {
    EXPECT_TRUE(tls.write_all(as_bytes(line)));
    std::string got;
    std::array<std::byte, 256> buf;
    while (got.find('\n') == std::string::npos) {
        auto n = tls.read(buf);
        if (!n || *n == 0) break;
        got += text_of(std::span{buf}.first(*n));
    }
    return got;
}

TEST(TlsStream, TrustsTheExtraRootAndChecksTheNameItWasGiven) {
    TestCa ca;
    SServer server{ca.issue({"localhost"}, {"127.0.0.1"})};

    {
        // s_server serves one connection at a time.
        auto by_name = dial(server.address(), "localhost", ca.cert_pem());
        ASSERT_TRUE(by_name) << by_name.error().text;
        EXPECT_EQ(echo_line(*by_name, "hello\n"), "olleh\n");
    }

    // The same certificate serves both connections: a name that is an IP address is matched
    // against the certificate's IP entries, not its DNS names.
    auto by_ip = dial(server.address(), "127.0.0.1", ca.cert_pem());
    ASSERT_TRUE(by_ip) << by_ip.error().text;
    EXPECT_EQ(echo_line(*by_ip, "abc\n"), "cba\n");
}

TEST(TlsStream, RefusesAWrongNameAnUntrustedRootAndBadRootText) {
    TestCa ca;
    TestCa stranger{"Someone Else"};
    struct Case {
        const char* what;
        Issued cert;
        std::string root;
        const char* name;
        const char* error;
    };
    const Case cases[] = {
        {"wrong host name", ca.issue({"other.example"}, {"127.0.0.2"}), ca.cert_pem(), "localhost", "hostname mismatch"},
        {"wrong IP", ca.issue({"localhost"}, {"127.0.0.2"}), ca.cert_pem(), "127.0.0.1", "IP address mismatch"},
        {"untrusted root", stranger.issue({"localhost"}), ca.cert_pem(), "localhost", "unable to get local issuer certificate"},
    };
    for (const auto& c : cases) {
        // The certificate is fixed when the server starts, so each row needs a server of its own.
        SServer server{c.cert};
        auto tls = dial(server.address(), c.name, c.root);
        ASSERT_FALSE(tls) << c.what;
        EXPECT_EQ(tls.error().kind, ErrorKind::Tls) << c.what;
        EXPECT_NE(tls.error().text.find(c.error), std::string::npos) << c.what << ": " << tls.error().text;
    }

    SServer server{ca.issue({"localhost"})};
    // The server's certificate is in order here; it is the caller's root text that can't be read,
    // hence InvalidInput and not Tls.
    auto bad = dial(server.address(), "localhost", "not a certificate");
    ASSERT_FALSE(bad);
    EXPECT_EQ(bad.error().kind, ErrorKind::InvalidInput);
}

TEST(TlsStream, SendsTheHostNameForServerNameIndication) {
    TestCa ca;
    // Without SNI the server shows a certificate for another name.
    SServer server{ca.issue({"fallback.example"}), std::pair{std::string{"localhost"}, ca.issue({"localhost"})}};
    // Success shows that the name was sent: the fallback certificate comes from the same trusted
    // root but would fail the name check.
    auto tls = dial(server.address(), "localhost", ca.cert_pem());
    ASSERT_TRUE(tls) << tls.error().text;
    EXPECT_EQ(echo_line(*tls, "sni\n"), "ins\n");
}

// A TLS server thread of our own, for the cases that need the peer to hold
// back or to send at chosen moments.
class ScriptedServer {
public:
    using Script = std::function<void(SSL*)>;
    // The listener is bound before the thread starts, so address() works and clients can connect
    // as soon as the constructor returns, even if accept() has not been reached.
    ScriptedServer(const Issued& cert, Script script) : listener_(*TcpListener::bind(SocketAddress::loopback_v4(0))) {
        ctx_ = SSL_CTX_new(TLS_server_method());
        // These BIOs read straight from the strings in cert without copying them, so cert must
        // stay alive until both have been parsed.
        BIO* cb = BIO_new_mem_buf(cert.cert_pem.data(), static_cast<int>(cert.cert_pem.size()));
        BIO* kb = BIO_new_mem_buf(cert.key_pem.data(), static_cast<int>(cert.key_pem.size()));
        X509* x = PEM_read_bio_X509(cb, nullptr, nullptr, nullptr);
        EVP_PKEY* k = PEM_read_bio_PrivateKey(kb, nullptr, nullptr, nullptr);
        SSL_CTX_use_certificate(ctx_, x);
        SSL_CTX_use_PrivateKey(ctx_, k);
        // The context holds its own references to the certificate and key, so ours are released
        // here.
        X509_free(x);
        EVP_PKEY_free(k);
        BIO_free(cb);
        BIO_free(kb);
        thread_ = std::thread([this, script = std::move(script)] {
            // The limit lets the thread finish when no client comes; otherwise the join in the
            // destructor would wait forever.
            auto conn = listener_.accept(5s);
            if (!conn) return;
            // A small receive buffer makes the client's writes back up soon while the script is
            // not reading.
            int small = 32 * 1024;
            ::setsockopt(conn->fd(), SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
            SSL* ssl = SSL_new(ctx_);
            // The SSL object does not own the descriptor. conn closes it when the thread function
            // returns, after SSL_free, and close_notify is sent only if the script calls
            // SSL_shutdown.
            SSL_set_fd(ssl, conn->fd());
            if (SSL_accept(ssl) == 1) script(ssl);
            SSL_free(ssl);
        });
    }
    ~ScriptedServer() {
        // The thread uses ctx_ for its handshake and script, so it must have ended before the
        // context is freed.
        thread_.join();
        SSL_CTX_free(ctx_);
    }
    SocketAddress address() const { return *listener_.local_addr(); }

private:
    TcpListener listener_;
    SSL_CTX* ctx_ = nullptr;
    std::thread thread_;
};

// SSL_read may return less than asked for, so this collects until n bytes are there. If the
// connection ends or fails first, the result is shorter than n.
std::string ssl_read_exactly(SSL* ssl, std::size_t n) {
    std::string got(n, '\0');
    std::size_t at = 0;
    while (at < n) {
        int r = SSL_read(ssl, got.data() + at, static_cast<int>(n - at));
        if (r <= 0) break;
        at += static_cast<std::size_t>(r);
    }
    got.resize(at);
    return got;
}

TEST(TlsStream, NonBlockingUseKeepsRecordsPendingUntilTheSocketTakesThem) {
    TestCa ca;
    const std::size_t total = 4 * 1024 * 1024;
    std::string payload(total, '\0');
    // The pattern repeats every 23 bytes, which does not divide any power of two. Losing a 16 KiB
    // block would shift the rest by 8 letters (16384 mod 23), so the final comparison notices it.
    for (std::size_t i = 0; i < total; ++i) payload[i] = static_cast<char>('a' + i % 23);
    std::promise<void> start_reading;
    // The script is held in a std::function, which needs a copyable callable. A shared_future can
    // be captured by copy, a plain future can't.
    auto go = start_reading.get_future().share();
    std::promise<std::string> received;
    auto result = received.get_future();
    ScriptedServer server{ca.issue({"localhost"}), [&, go](SSL* ssl) {
                              go.wait();
                              received.set_value(ssl_read_exactly(ssl, total));
                              SSL_write(ssl, "done", 4);
                              SSL_shutdown(ssl);
                          }};
    auto tls = dial(server.address(), "localhost", ca.cert_pem());
    ASSERT_TRUE(tls) << tls.error().text;
    ASSERT_TRUE(tls->tcp().set_nonblocking(true));
    int small = 32 * 1024;
    ::setsockopt(tls->fd(), SOL_SOCKET, SO_SNDBUF, &small, sizeof small);

    std::array<std::byte, 64> buf;
    // The server has sent no application data yet. Session tickets that may follow a TLS 1.3
    // handshake are not data for the caller, so the read still has to report WouldBlock.
    auto nothing = tls->read(buf);
    ASSERT_FALSE(nothing);
    EXPECT_EQ(nothing.error().kind, ErrorKind::WouldBlock);

    // The server is not reading: writes are taken until too much is pending.
    auto bytes = as_bytes(payload);
    std::size_t taken = 0;
    for (;;) {
        // Bytes count as taken once write() accepts them, even if their records are still pending,
        // so the next call must start after them. Offering them again would send them twice.
        auto n = tls->write(bytes.subspan(taken));
        if (!n) {
            ASSERT_EQ(n.error().kind, ErrorKind::WouldBlock) << n.error().text;
            break;
        }
        taken += *n;
        ASSERT_LT(taken, total) << "the socket never filled up";
    }
    EXPECT_GT(tls->pending_output(), 0u);
    EXPECT_EQ(tls->flush().error().kind, ErrorKind::WouldBlock);

    start_reading.set_value();
    // Two things must finish: the rest of the payload has to be accepted, and the records already
    // made have to reach the socket. Stopping once taken equals total could leave the server
    // waiting for the tail.
    while (taken < total || tls->pending_output() > 0) {
        if (taken < total) {
            auto n = tls->write(bytes.subspan(taken));
            if (n) taken += *n;
            else ASSERT_EQ(n.error().kind, ErrorKind::WouldBlock);
        }
        auto f = tls->flush();
        if (!f) {
            ASSERT_EQ(f.error().kind, ErrorKind::WouldBlock);
            // Waits only after flush() found the socket full, which avoids a busy loop; five
            // seconds without room fails the test.
            ASSERT_TRUE(wait_fd(tls->fd(), POLLOUT, 5s).value_or(false));
        }
    }
    // get() blocks until the server has read the whole payload or its connection has ended.
    EXPECT_EQ(result.get(), payload);

    // Back in blocking mode, the loop can wait for the reply and for the close_notify that the
    // script's SSL_shutdown sends.
    ASSERT_TRUE(tls->tcp().set_nonblocking(false));
    std::string tail;
    for (;;) {
        auto n = tls->read(buf);
        ASSERT_TRUE(n) << n.error().text;
        if (*n == 0) break;  // close_notify
        tail += text_of(std::span{buf}.first(*n));
    }
    EXPECT_EQ(tail, "done");
}

TEST(TlsStream, ATcpEndWithoutCloseNotifyIsUnexpected) {
    TestCa ca;
    // The script returns without SSL_shutdown, so the socket closes after one byte and no
    // close_notify is sent. A plain 0 here would make a truncated stream look complete.
    ScriptedServer server{ca.issue({"localhost"}), [](SSL* ssl) { SSL_write(ssl, "x", 1); }};
    auto tls = dial(server.address(), "localhost", ca.cert_pem());
    ASSERT_TRUE(tls) << tls.error().text;
    // Reading through the Stream wrapper checks that the error kind passes through it unchanged.
    Stream stream{std::move(*tls)};
    std::array<std::byte, 8> buf;
    auto n = stream.read(buf);
    ASSERT_TRUE(n);
    EXPECT_EQ(*n, 1u);
    auto end = stream.read(buf);
    ASSERT_FALSE(end);
    EXPECT_EQ(end.error().kind, ErrorKind::UnexpectedEof);
}

TEST(TlsStream, HandshakeAgainstAPeerThatSaysNothingRunsIntoTheReadTimeOut) {
    // The listener does not call accept(), yet the TCP connect succeeds because the kernel
    // completes it in the queue. The handshake then waits for an answer that does not come, and
    // the 50 ms set on the socket must end it.
    auto listener = *TcpListener::bind(SocketAddress::loopback_v4(0));
    auto tcp = TcpStream::connect(*listener.local_addr(), 1s);
    ASSERT_TRUE(tcp);
    ASSERT_TRUE(tcp->set_read_timeout(50ms));
    auto tls = TlsStream::connect(std::move(*tcp), "localhost");
    ASSERT_FALSE(tls);
    EXPECT_EQ(tls.error().kind, ErrorKind::TimedOut);
}

}  // namespace
}  // namespace vd_net
