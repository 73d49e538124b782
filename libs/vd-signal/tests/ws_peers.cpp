/*
 * Plays the server side of a WebSocket connection for the tests, either as a Python child process
 * that is observed through its printed output, or as a thread that hands one accepted TCP
 * connection to a script. The free functions are the tools of such scripts: the request head is
 * read, its key is turned into the 101 answer, and single frames are then built or parsed by hand.
 * Gates put the steps of the test and the peer thread in order. Reads that fail or reach the end
 * of the stream give short or empty results instead of throwing.
 */
#include "ws_peers.hpp"

#include "vd_base/base64.hpp"
#include "vd_testsupport/net.hpp"

#include <fmt/format.h>
#include <openssl/sha.h>
#include <sys/socket.h>

#include <algorithm>

using namespace std::chrono_literals;

namespace vd_signal::test {

PythonPeer::PythonPeer(const std::string& script, std::vector<std::string> extra, const vd_net::testing::TestCa* ca,
                       const std::string& host) {
    // Chosen up front because the server gets its port on the command line.
    port_ = vd_testsupport::free_port(SOCK_STREAM);
    std::vector<std::string> argv{"/usr/bin/python3", vd_testsupport::source_path("libs/vd-signal/tests/ws_peer.py").string(),
                                  "--host", host, "--port", std::to_string(port_), "--script", script};
    if (ca) {
        // The files live in `dir_`, which is declared before `process_` and therefore removed only
        // after the process object is gone.
        auto [crt, key] = ca->issue({"localhost"}, {"127.0.0.1"}).write(dir_.path(), "server");
        argv.insert(argv.end(), {"--cert", crt.string(), "--key", key.string()});
    }
    argv.insert(argv.end(), extra.begin(), extra.end());
    process_.emplace(vd_testsupport::Process::start(argv));
    // Without this wait a test could connect before the server listens and be refused.
    if (!process_->wait_for_output("LISTENING", 20s)) throw std::runtime_error("ws_peer.py did not start: " + process_->output());
}

bool PythonPeer::wait_for(const std::string& text, std::chrono::milliseconds timeout) {
    return process_->wait_for_output(text, timeout);
}

// Port 0 lets the system pick a free one. The listener is bound before the thread starts, so
// address() is valid at once and an early connect waits in the queue.
RawPeer::RawPeer(std::function<void(vd_net::TcpStream&)> script)
    : listener_(*vd_net::TcpListener::bind(vd_net::SocketAddress::loopback_v4(0))) {
    thread_ = std::thread([this, script = std::move(script)] {
        auto s = listener_.accept(10s);
        // If nobody connects in time the thread ends without running the script, so join() cannot
        // wait for ever on accept.
        if (!s) return;
        s->set_read_timeout(10s);
        s->set_write_timeout(10s);
        script(*s);
    });
}

RawPeer::~RawPeer() { join(); }

// May be called by the test and again by the destructor; destroying a thread that is still
// joinable would terminate the program.
void RawPeer::join() {
    if (thread_.joinable()) thread_.join();
}

void Gate::open() {
    {
        // Setting the flag under the lock keeps a waiter from checking it, missing the notify and
        // then sleeping.
        std::lock_guard l{m_};
        open_ = true;
    }
    cv_.notify_all();
}

bool Gate::wait() {
    std::unique_lock l{m_};
    // The predicate covers a gate opened before the wait as well as spurious wake-ups.
    return cv_.wait_for(l, 10s, [&] { return open_; });
}

std::string read_head(vd_net::TcpStream& s) {
    std::string head;
    char c;
    while (head.find("\r\n\r\n") == std::string::npos) {
        // Reads byte by byte so that nothing after the blank line is swallowed; frames sent right
        // behind the head stay on the socket.
        auto n = s.read(std::span{reinterpret_cast<std::byte*>(&c), 1});
        if (!n || *n == 0) break;
        head += c;
    }
    return head;
}

std::string header_of(const std::string& head, const std::string& name) {
    std::string lower = head, lname = name;
    std::transform(lower.begin(), lower.end(), lower.begin(), ::tolower);
    std::transform(lname.begin(), lname.end(), lname.begin(), ::tolower);
    // Names are matched without regard to case, and the leading line break keeps a name from
    // matching inside a line. Lowering keeps the length, so the offset also fits `head`, whose
    // value keeps its case as the key requires.
    auto at = lower.find("\r\n" + lname + ":");
    if (at == std::string::npos) return "";
    // The 3 skips CR, LF and the colon.
    auto start = at + 3 + lname.size();
    auto end = head.find("\r\n", start);
    auto v = head.substr(start, end - start);
    while (!v.empty() && v.front() == ' ') v.erase(0, 1);
    return v;
}

// The handshake proof of RFC 6455: SHA-1 over the key and a fixed GUID, in base64.
std::string accept_key(const std::string& key) {
    std::string joined = key + "258EAFA5-E914-47DA-95CA-C5AB0DC85B11";
    unsigned char d[SHA_DIGEST_LENGTH];
    SHA1(reinterpret_cast<const unsigned char*>(joined.data()), joined.size(), d);
    return vd_base::base64::encode(std::span<const std::uint8_t>{d, sizeof d});
}

// Each extra header must bring its own CRLF; the last one added here makes the blank line.
std::string upgrade_answer(const std::string& key, const std::string& extra_headers) {
    return "HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\nSec-WebSocket-Accept: " +
           accept_key(key) + "\r\n" + extra_headers + "\r\n";
}

void accept_upgrade(vd_net::TcpStream& s, const std::string& head) {
    (void)s.write_all(vd_net::as_bytes(upgrade_answer(header_of(head, "Sec-WebSocket-Key"))));
}

std::string server_frame(std::uint8_t first, std::string_view payload) {
    std::string f(1, static_cast<char>(first));
    auto len = payload.size();
    // Lengths up to 125 fit in the second byte; 126 and 127 announce two or eight big-endian
    // bytes. A payload of 1000 gives 126, 0x03, 0xE8.
    if (len < 126) {
        f += static_cast<char>(len);
    } else if (len <= 0xFFFF) {
        f += static_cast<char>(126);
        f += static_cast<char>(len >> 8);
        f += static_cast<char>(len & 0xFF);
    } else {
        f += static_cast<char>(127);
        for (int sh = 56; sh >= 0; sh -= 8) f += static_cast<char>((static_cast<std::uint64_t>(len) >> sh) & 0xFF);
    }
    return f + std::string{payload};
}

namespace {
// A TCP read may return less than was asked for, so this loops until all `n` bytes are in.
bool read_exactly(vd_net::TcpStream& s, std::uint8_t* into, std::size_t n) {
    std::size_t at = 0;
    while (at < n) {
        auto r = s.read(std::span{reinterpret_cast<std::byte*>(into + at), n - at});
        if (!r || *r == 0) return false;
        at += *r;
    }
    return true;
}
}  // namespace

std::string read_client_frame(vd_net::TcpStream& s) {
    std::uint8_t h[2];
    if (!read_exactly(s, h, 2)) return "";
    // The top bit of this byte is the mask flag, not part of the length.
    std::uint64_t len = h[1] & 0x7F;
    if (len == 126) {
        std::uint8_t e[2];
        if (!read_exactly(s, e, 2)) return "";
        len = (e[0] << 8) | e[1];
    } else if (len == 127) {
        std::uint8_t e[8];
        if (!read_exactly(s, e, 8)) return "";
        len = 0;
        for (auto b : e) len = (len << 8) | b;
    }
    bool masked = h[1] & 0x80;
    std::uint8_t mask[4] = {0, 0, 0, 0};
    if (masked && !read_exactly(s, mask, 4)) return "";
    std::string payload(len, '\0');
    if (!read_exactly(s, reinterpret_cast<std::uint8_t*>(payload.data()), len)) return "";
    // Decided only after the payload has been read, so the next call still starts at a frame
    // boundary.
    if (!masked) return "unmasked";
    for (std::size_t i = 0; i < len; ++i) payload[i] = static_cast<char>(payload[i] ^ mask[i % 4]);
    return std::string(1, static_cast<char>(h[0])) + payload;
}

void wait_for_close(vd_net::TcpStream& s, std::chrono::milliseconds timeout) {
    // Replaces the stream's read timeout and applies to each read on its own.
    s.set_read_timeout(timeout);
    std::array<std::byte, 4096> buf;
    for (;;) {
        auto n = s.read(buf);
        if (!n || *n == 0) return;
    }
}

}  // namespace vd_signal::test
