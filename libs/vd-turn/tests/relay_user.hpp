#pragma once
// One user of a relay in the tests against coturn: a UDP socket on loopback
// and a TURN client driven with the real clock, the way the session network
// drives it. `skew` moves the client's clock ahead of the real one, so a
// refresh due in minutes can be made due now while the server sees real time.

#include "vd_turn/client.hpp"
#include "vd_turn/turn_stream.hpp"

#include <gtest/gtest.h>

#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <functional>
#include <string>
#include <vector>

namespace vd_turn::testing {

class RelayUser {
public:
    // `server` is where the client's datagrams go: the relay, or a stream bridge.
    RelayUser(vd_net::SocketAddress local, vd_net::SocketAddress server, const std::string& user, const std::string& password)
        : fd_(::socket(local.ip().is_v4() ? AF_INET : AF_INET6, SOCK_DGRAM, 0)),
          local_(bind(fd_, local)),
          client_(server, user, password, now()) {}
    // The local address given after binding, for a stream bridge that must know it first.
    RelayUser(int bound_fd, vd_net::SocketAddress local, vd_net::SocketAddress server, const std::string& user,
              const std::string& password)
        : fd_(bound_fd), local_(local), client_(server, user, password, now()) {}

    RelayUser(const RelayUser&) = delete;
    RelayUser& operator=(const RelayUser&) = delete;
    ~RelayUser() {
        // The bridge thread is not joined; waiting for it keeps it from
        // outliving the test program's own clean-up.
        if (stream) {
            stream->stop();
            auto end = vd_base::Clock::now() + std::chrono::seconds{2};
            while (stream->running() && vd_base::Clock::now() < end) ::poll(nullptr, 0, 1);
        }
        if (fd_ >= 0) ::close(fd_);
    }

    static std::pair<int, vd_net::SocketAddress> bound_socket(vd_net::SocketAddress local) {
        int fd = ::socket(local.ip().is_v4() ? AF_INET : AF_INET6, SOCK_DGRAM, 0);
        return {fd, bind(fd, local)};
    }

    client::Instant now() const { return vd_base::Clock::now() + skew; }

    // One turn of the loop: send what is queued, wait for the server or the
    // client's timer (at most `max_wait`), hand over what came.
    void turn(std::chrono::milliseconds max_wait = std::chrono::milliseconds{20}) {
        flush();
        auto wait = max_wait;
        if (auto next = client_.next_timeout()) {
            auto until = std::chrono::duration_cast<std::chrono::milliseconds>(*next - now());
            wait = std::clamp(until, std::chrono::milliseconds{1}, max_wait);
        }
        pollfd p{fd_, POLLIN, 0};
        if (::poll(&p, 1, static_cast<int>(wait.count())) > 0) {
            std::uint8_t buf[2000];
            sockaddr_storage from{};
            socklen_t len = sizeof from;
            auto n = ::recvfrom(fd_, buf, sizeof buf, 0, reinterpret_cast<sockaddr*>(&from), &len);
            auto source = vd_net::SocketAddress::from_sockaddr(reinterpret_cast<sockaddr*>(&from), len);
            if (n >= 0 && source == client_.server_address()) {
                std::span<const std::uint8_t> d{buf, static_cast<std::size_t>(n)};
                if (n >= 4 && (buf[0] & 0xF0) == 0x40) ++channel_data_in;
                if (auto got = client_.handle_input(d, now())) {
                    received.push_back({got->peer, std::string(got->payload.begin(), got->payload.end())});
                }
            }
        }
        client_.handle_timeout(now());
        flush();
    }

    bool run_until(const std::function<bool()>& done, std::chrono::milliseconds timeout) {
        auto end = vd_base::Clock::now() + timeout;
        while (!done()) {
            if (vd_base::Clock::now() >= end) return false;
            turn();
        }
        return true;
    }

    bool allocate(std::chrono::milliseconds timeout = std::chrono::milliseconds{5000}) {
        run_until([&] { return !client_.is_allocating(); }, timeout);
        return client_.is_allocated();
    }

    void send_to(const vd_net::SocketAddress& peer, const std::string& payload) {
        client_.send_to(peer, std::span{reinterpret_cast<const std::uint8_t*>(payload.data()), payload.size()}, now());
        flush();
    }

    bool has_received(const vd_net::SocketAddress& from, const std::string& payload) const {
        for (const auto& [p, d] : received) {
            if (p == from && d == payload) return true;
        }
        return false;
    }

    client::TurnClient& client() { return client_; }
    const vd_net::SocketAddress& local() const { return local_; }
    vd_net::SocketAddress relayed() const { return client_.relayed_address().value_or(vd_net::SocketAddress{}); }

    std::vector<std::pair<vd_net::SocketAddress, std::string>> received;
    int channel_data_in = 0;
    int channel_data_out = 0;
    std::chrono::nanoseconds skew{0};
    // The bridge of a TCP or TLS relay, kept as long as the user.
    std::optional<TurnStream> stream;

private:
    static vd_net::SocketAddress bind(int fd, vd_net::SocketAddress at) {
        sockaddr_storage ss;
        auto len = at.to_sockaddr(ss);
        if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&ss), len) != 0) throw std::runtime_error("bind failed");
        len = sizeof ss;
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&ss), &len);
        return *vd_net::SocketAddress::from_sockaddr(reinterpret_cast<sockaddr*>(&ss), len);
    }

    void flush() {
        sockaddr_storage to;
        auto len = client_.server_address().to_sockaddr(to);
        while (auto d = client_.poll_transmit()) {
            if (d->size() >= 4 && ((*d)[0] & 0xF0) == 0x40) ++channel_data_out;
            ::sendto(fd_, d->data(), d->size(), 0, reinterpret_cast<sockaddr*>(&to), len);
        }
    }

    int fd_;
    vd_net::SocketAddress local_;
    client::TurnClient client_;
};

}  // namespace vd_turn::testing
