/*
 * Connects a Peer to real sockets and a test to its Python host. A Control must exist first, since
 * start_host passes its port to the host, which then connects back. Nothing works in the
 * background: the peer advances only inside SocketPeer::run, and control messages are read only
 * when asked for, so tests alternate the two in one loop. host_content computes the bytes expected
 * from the host, so the payloads need not be stored.
 */
#pragma once
// What the interop tests and benchmarks need around a peer: a UDP socket on
// 127.0.0.1 that the test owns and drives the peer with, and the control
// socket on which the aiortc host and the test trade SDP and results.

#include "vd_rtc/peer.hpp"
#include "vd_testsupport/process.hpp"

#include <nlohmann/json.hpp>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace vd_rtc::testing {

using namespace std::chrono_literals;

// The sockets here bind without naming a port, so the kernel picks a free one and this finds out
// which.
inline vd_net::SocketAddress local_address_of(int fd) {
    sockaddr_storage storage{};
    socklen_t size = sizeof storage;
    getsockname(fd, reinterpret_cast<sockaddr*>(&storage), &size);
    return *vd_net::SocketAddress::from_sockaddr(reinterpret_cast<sockaddr*>(&storage), size);
}

// A TCP listener on 127.0.0.1 for the host's control connection.
class Control {
public:
    // Listens before the port is handed out, so the host can connect even while the test is not
    // yet waiting in receive.
    Control() {
        listener_ = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || listen(listener_, 1) != 0)
            throw std::runtime_error("control socket");
        port_ = local_address_of(listener_).port();
    }
    ~Control() {
        if (fd_ >= 0) close(fd_);
        close(listener_);
    }
    std::uint16_t port() const { return port_; }

    // The next JSON line, or nothing after the time-out.
    std::optional<nlohmann::json> receive(std::chrono::milliseconds timeout) {
        // Fixed once, so accepting the connection and reading the line share one time-out.
        auto end = std::chrono::steady_clock::now() + timeout;
        // The connection is accepted by the first call that finds it waiting.
        if (fd_ < 0 && !accept_until(end)) return std::nullopt;
        while (true) {
            // Looks in the buffer before the socket, because one read may bring several lines.
            // What follows the newline stays for the next call, and so does half a line when the
            // time runs out.
            if (auto newline = buffer_.find('\n'); newline != std::string::npos) {
                auto line = buffer_.substr(0, newline);
                buffer_.erase(0, newline + 1);
                return nlohmann::json::parse(line);
            }
            if (!wait_readable(fd_, end)) return std::nullopt;
            char chunk[65536];
            auto n = read(fd_, chunk, sizeof chunk);
            // A closed connection or a read error looks the same to the caller as a time-out.
            if (n <= 0) return std::nullopt;
            buffer_.append(chunk, static_cast<std::size_t>(n));
        }
    }
    // Polls without blocking.
    std::optional<nlohmann::json> try_receive() { return receive(0ms); }

    // Needs the connection that receive accepts, so a message from the host has to be awaited
    // first.
    void send(const nlohmann::json& message) {
        // The newline ends the message. dump() without indentation writes no raw line breaks, so
        // it can't occur inside.
        auto text = message.dump() + "\n";
        std::size_t at = 0;
        // write may take just part of the text, so continue from where it stopped.
        while (at < text.size()) {
            auto n = write(fd_, text.data() + at, text.size() - at);
            if (n <= 0) throw std::runtime_error("control write");
            at += static_cast<std::size_t>(n);
        }
    }

private:
    static bool wait_readable(int fd, std::chrono::steady_clock::time_point end) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
        pollfd p{fd, POLLIN, 0};
        // A time already past becomes 0, since poll takes a negative time-out as waiting forever.
        return poll(&p, 1, static_cast<int>(std::max<std::int64_t>(left.count(), 0))) > 0;
    }
    bool accept_until(std::chrono::steady_clock::time_point end) {
        if (!wait_readable(listener_, end)) return false;
        fd_ = accept(listener_, nullptr, nullptr);
        return fd_ >= 0;
    }

    int listener_ = -1;
    int fd_ = -1;
    std::uint16_t port_ = 0;
    std::string buffer_;
};

// The aiortc host of a scenario, started on loopback.
inline vd_testsupport::Process start_host(const Control& control, const std::string& scenario,
                                          std::vector<std::string> extra = {}) {
    std::vector<std::string> argv{"/usr/bin/python3", vd_testsupport::source_path("libs/vd-rtc/tests/aiortc/host.py").string(),
                                  "--control", std::to_string(control.port()), "--scenario", scenario};
    argv.insert(argv.end(), extra.begin(), extra.end());
    return vd_testsupport::Process::start(argv);
}

// A peer driven by a real UDP socket on 127.0.0.1, as the session drives it.
class SocketPeer {
public:
    explicit SocketPeer(const Config& config) {
        fd_ = socket(AF_INET, SOCK_DGRAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) throw std::runtime_error("udp bind");
        // Asks for 4 MiB each way. Datagrams that arrive between two calls of run wait in the
        // receive buffer; the kernel may grant less.
        int size = 4 << 20;
        setsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &size, sizeof size);
        setsockopt(fd_, SOL_SOCKET, SO_SNDBUF, &size, sizeof size);
        local_ = local_address_of(fd_);
        // Follows the bind, as the candidate added below needs the port that the socket got.
        auto peer = Peer::create(config, vd_base::Clock::now());
        if (!peer) throw std::runtime_error(peer.error());
        peer_.emplace(std::move(*peer));
        if (!peer_->add_local_candidate(Candidate::host(local_))) throw std::runtime_error("local candidate");
    }
    ~SocketPeer() { close(fd_); }

    Peer& peer() { return *peer_; }
    // The first error of the peer. Once it is set, run returns false at once, so loops in tests
    // must check it.
    std::optional<std::string> failure;

    // Runs the peer for up to `wait` (at most until an event handler returns true).
    // Returns true when a handler asked to stop.
    bool run(std::chrono::milliseconds wait, const std::function<bool(Event&)>& on_event) {
        auto end = vd_base::Clock::now() + wait;
        while (!failure) {
            std::optional<vd_base::Instant> deadline;
            // Takes output until the peer gives a Deadline, so what it has to send goes out before
            // the wait below. This is also what guarantees that deadline has a value there.
            while (true) {
                auto out = peer_->poll_output();
                if (!out) {
                    failure = out.error();
                    return false;
                }
                if (auto* t = std::get_if<Transmit>(&*out)) {
                    sockaddr_storage to{};
                    auto size = t->destination.to_sockaddr(to);
                    sendto(fd_, t->contents.data(), t->contents.size(), 0, reinterpret_cast<sockaddr*>(&to), size);
                } else if (auto* e = std::get_if<Event>(&*out)) {
                    // Stops right away; output not yet taken stays with the peer for the next run.
                    if (on_event(*e)) return true;
                } else {
                    deadline = std::get<Deadline>(*out).at;
                    break;
                }
            }
            auto now = vd_base::Clock::now();
            // Comes after the output, so even a wait of zero sends what is pending, though it
            // reads nothing from the socket.
            if (now >= end) return false;
            auto until = std::min(*deadline, end);
            auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - now);
            pollfd p{fd_, POLLIN, 0};
            // Waits until the peer's deadline or the end, but at most 20 ms at a time. The lower
            // bound matters because a negative value would make poll wait forever.
            poll(&p, 1, static_cast<int>(std::clamp<std::int64_t>(left.count(), 0, 20)));
            bool received = false;
            // Reused for the next datagram, so the span in d is good only until the following
            // recvfrom.
            std::uint8_t buffer[2048];
            while (true) {
                sockaddr_storage from{};
                socklen_t size = sizeof from;
                auto n = recvfrom(fd_, buffer, sizeof buffer, MSG_DONTWAIT, reinterpret_cast<sockaddr*>(&from), &size);
                // With MSG_DONTWAIT this is the normal way out, once the socket is empty. An empty
                // datagram gives 0 and is passed on.
                if (n < 0) break;
                received = true;
                Datagram d{Protocol::Udp, *vd_net::SocketAddress::from_sockaddr(reinterpret_cast<sockaddr*>(&from), size), local_,
                           std::span<const std::uint8_t>(buffer, static_cast<std::size_t>(n))};
                if (!peer_->accepts(d)) continue;
                if (auto ok = peer_->handle_input(vd_base::Clock::now(), d); !ok) {
                    failure = ok.error();
                    return false;
                }
            }
            // After input the output is polled again first, which brings a fresh deadline; the
            // time-out is handled only in a round that received nothing.
            if (!received && vd_base::Clock::now() >= *deadline) {
                if (auto ok = peer_->handle_timeout(vd_base::Clock::now()); !ok) {
                    failure = ok.error();
                    return false;
                }
            }
        }
        return false;
    }

private:
    int fd_ = -1;
    vd_net::SocketAddress local_;
    std::optional<Peer> peer_;
};

// Must follow the same formula as the host. The bytes are the letters a to z, so they are valid as
// text and as binary. For "files" and index 2 the base is 5 + 14 = 19, and the content begins with
// 116, 121, 100: "tyd".
inline std::vector<std::uint8_t> host_content(const std::string& label, std::size_t index, std::size_t size) {
    std::vector<std::uint8_t> v(size);
    std::size_t base = label.size() + index * 7;
    for (std::size_t i = 0; i < size; ++i) v[i] = static_cast<std::uint8_t>(97 + (i * 31 + base) % 26);
    return v;
}

}  // namespace vd_rtc::testing
