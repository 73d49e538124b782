#pragma once
// Peers for the signalling tests: the python3-websockets server of
// ws_peer.py, and a raw TCP peer for the byte-level cases.

#include "vd_net/tcp.hpp"
#include "vd_net_test/test_ca.hpp"

#include "vd_testsupport/process.hpp"
#include "vd_testsupport/temp_dir.hpp"

#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace vd_signal::test {

// The WebSocket server of ws_peer.py, run by Debian's python3 with the given action script.
class PythonPeer {
public:
    explicit PythonPeer(const std::string& script, std::vector<std::string> extra = {},
                        const vd_net::testing::TestCa* ca = nullptr, const std::string& host = "127.0.0.1");
    std::uint16_t port() const { return port_; }
    // Waits until the server printed `text`.
    bool wait_for(const std::string& text, std::chrono::milliseconds timeout = std::chrono::seconds{10});
    std::string output() const { return process_->output(); }

private:
    vd_testsupport::TempDir dir_{"vd-signal-peer"};
    std::uint16_t port_ = 0;
    std::optional<vd_testsupport::Process> process_;
};

// One thread that accepts one connection and runs `script` on it.
class RawPeer {
public:
    explicit RawPeer(std::function<void(vd_net::TcpStream&)> script);
    ~RawPeer();
    vd_net::SocketAddress address() const { return *listener_.local_addr(); }
    void join();

private:
    vd_net::TcpListener listener_;
    std::thread thread_;
};

// A one-way signal between a test and its peer thread.
class Gate {
public:
    void open();
    // False when it stayed shut for ten seconds.
    bool wait();

private:
    std::mutex m_;
    std::condition_variable cv_;
    bool open_ = false;
};

// The request head, up to and with its blank line.
std::string read_head(vd_net::TcpStream& s);
std::string header_of(const std::string& head, const std::string& name);
std::string accept_key(const std::string& key);
std::string upgrade_answer(const std::string& key, const std::string& extra_headers = "");
// Reads the request and answers 101 with the right accept key.
void accept_upgrade(vd_net::TcpStream& s, const std::string& head);
// An unmasked frame with the given first byte (FIN, opcode).
std::string server_frame(std::uint8_t first, std::string_view payload);
// The client's next frame as its first byte followed by the unmasked payload;
// "unmasked" when the client forgot the mask, "" at the end of the stream.
std::string read_client_frame(vd_net::TcpStream& s);
// Reads and drops everything until the peer closes or the time runs out.
void wait_for_close(vd_net::TcpStream& s, std::chrono::milliseconds timeout);

}  // namespace vd_signal::test
