/*
 * Serves scripted HTTP answers from many listening addresses on one thread, and builds the JSON
 * that describes such hosts. Hosts are added first and then start hands them to a poll loop, which
 * accepts connections, collects each request head, asks the host's handler for a reply and writes
 * it at the reply's pace. Request lines are the one thing shared under a lock while the loop runs.
 * The destructor signals an event descriptor to end the loop and joins the thread.
 */
#include "fake_hosts.hpp"

#include "vd_base/json_writer.hpp"
#include "vd_base/thread.hpp"
#include "vd_net/tcp.hpp"

#include <fmt/format.h>

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <stdexcept>
#include <thread>

namespace VornDesktop::computers::testing {

using Clock = std::chrono::steady_clock;

std::string ok(std::string_view body) {
    return fmt::format("HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: {}\r\n\r\n{}",
                       body.size(), body);
}

// The reason phrase is the same for every code, so a client has to go by the number.
std::string http_status(int code, std::string_view body) {
    return fmt::format("HTTP/1.1 {} Whatever\r\nContent-Length: {}\r\n\r\n{}", code, body.size(), body);
}

struct FakeHosts::Impl {
    struct Host {
        std::string ip;
        Handler handler;
        vd_net::TcpListener listener;
    };
    struct Conn {
        // An index into hosts, which also gives the connection its handler and the IP its requests
        // are filed under.
        std::size_t host;
        vd_net::TcpStream stream;
        std::string in;
        // Empty until a whole request head has arrived; after that it stays set, so a connection
        // gets one reply.
        std::optional<Reply> reply;
        std::size_t sent = 0;
        // The earliest time for the next byte of a dripping reply.
        Clock::time_point next{};
    };

    std::uint16_t port = 0;
    std::vector<Host> hosts;
    // Non-blocking, and polled beside the sockets so that the destructor can end a poll that has
    // no timeout.
    int wake_fd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    std::thread thread;
    // Guards requests only. The loop reads hosts without it, so hosts must not change after start.
    mutable std::mutex m;
    std::map<std::string, std::vector<std::string>> requests;

    void run() {
        std::vector<Conn> conns;
        std::array<std::byte, 4096> buf;
        for (;;) {
            // The order is fixed: the event descriptor, then the listeners, then the connections.
            // The index arithmetic after the poll relies on it.
            std::vector<pollfd> fds{{wake_fd, POLLIN, 0}};
            for (auto& h : hosts) fds.push_back({h.listener.fd(), POLLIN, 0});
            int timeout = -1;
            const auto now = Clock::now();
            for (auto& c : conns) {
                // Reading is always asked for, even under a silent or dripping reply, so that a
                // client hanging up is noticed.
                short events = POLLIN;
                if (c.reply && !c.reply->silent && c.sent < c.reply->bytes.size()) {
                    if (c.reply->drip.count() == 0 || c.next <= now) {
                        events |= POLLOUT;
                    } else {
                        // The cast rounds down, so 0.4 ms would become 0 and the loop would spin
                        // until the byte was due. The added 1 makes poll sleep past that time.
                        const auto wait = std::chrono::duration_cast<std::chrono::milliseconds>(c.next - now).count() + 1;
                        // The shortest wait wins, so the connection due first sets the timeout; -1
                        // means none is waiting.
                        timeout = timeout < 0 ? static_cast<int>(wait) : std::min(timeout, static_cast<int>(wait));
                    }
                }
                fds.push_back({c.stream.fd(), events, 0});
            }
            if (::poll(fds.data(), fds.size(), timeout) < 0) continue;
            if (fds[0].revents != 0) return;
            for (std::size_t i = 0; i < hosts.size(); ++i) {
                if (fds[1 + i].revents == 0) continue;
                if (auto s = hosts[i].listener.accept(std::chrono::milliseconds{0})) {
                    (void)s->set_nonblocking(true);
                    conns.push_back({i, std::move(*s), {}, std::nullopt, 0, {}});
                }
            }
            const std::size_t base = 1 + hosts.size();
            std::vector<bool> done(conns.size(), false);
            // Connections accepted in this round have no poll entry yet. With 2 hosts and 3 older
            // connections fds holds 6 entries and base is 3, so 3 are handled and a new fourth
            // waits for the next round.
            const std::size_t polled = fds.size() - base;
            for (std::size_t k = 0; k < polled; ++k) {
                auto& c = conns[k];
                const auto rev = fds[base + k].revents;
                if (rev & (POLLIN | POLLHUP | POLLERR)) {
                    auto n = c.stream.read(buf);
                    // A read of zero bytes means the client closed its side, and the connection is
                    // dropped even if its reply is unfinished.
                    if (n && *n == 0) {
                        done[k] = true;
                        continue;
                    }
                    if (!n && !n.error().would_block()) {
                        done[k] = true;
                        continue;
                    }
                    // Bytes that come after the reply was chosen are read and thrown away, which
                    // keeps poll from reporting them again and again.
                    if (n && !c.reply) {
                        c.in.append(reinterpret_cast<const char*>(buf.data()), *n);
                        // The head may arrive in pieces, so the search covers all that has been
                        // gathered. Only the first line is used, and a body is ignored.
                        if (auto end = c.in.find("\r\n\r\n"); end != std::string::npos) {
                            const auto line = c.in.substr(0, c.in.find("\r\n"));
                            {
                                // The line is recorded before the handler runs, so a test that has
                                // seen an answer also finds its request. The lock ends before the
                                // handler is called, which lets a handler call requests without a
                                // deadlock.
                                std::lock_guard lock{m};
                                requests[hosts[c.host].ip].push_back(line);
                            }
                            c.reply = hosts[c.host].handler(line);
                            c.next = Clock::now();
                        }
                    }
                }
                if ((rev & POLLOUT) && c.reply) {
                    const auto& bytes = c.reply->bytes;
                    // A drip sends one byte a turn; otherwise all that is left is offered, and a
                    // short write goes on in the next round.
                    const std::size_t want = c.reply->drip.count() > 0 ? 1 : bytes.size() - c.sent;
                    auto n = c.stream.write(std::as_bytes(std::span{bytes.data() + c.sent, want}));
                    if (n) {
                        c.sent += *n;
                        c.next = Clock::now() + c.reply->drip;
                    } else if (!n.error().would_block()) {
                        done[k] = true;
                        continue;
                    }
                    if (c.sent == bytes.size()) done[k] = true;
                }
            }
            // Connections marked done are left behind and close when the old vector is replaced.
            // Marking first keeps the indexes matched to the poll entries during the loop.
            std::vector<Conn> kept;
            for (std::size_t k = 0; k < conns.size(); ++k)
                if (!done[k]) kept.push_back(std::move(conns[k]));
            conns = std::move(kept);
        }
    }
};

FakeHosts::FakeHosts() : impl_(std::make_unique<Impl>()) {}

FakeHosts::~FakeHosts() {
    // Without a call to start there is no thread to signal or join.
    if (impl_->thread.joinable()) {
        // An eventfd takes exactly eight bytes, hence the 64-bit type.
        const std::uint64_t one = 1;
        (void)!::write(impl_->wake_fd, &one, sizeof one);
        impl_->thread.join();
    }
    ::close(impl_->wake_fd);
}

void FakeHosts::add(const std::string& ip, Handler handler) {
    // The port is 0 for the first host, so the system picks a free one. Later hosts bind that same
    // port on their own IPs, which fails if it is taken there.
    auto at = vd_net::SocketAddress::from_ip(ip, impl_->port);
    if (!at) throw std::runtime_error("not an IP: " + ip);
    auto listener = vd_net::TcpListener::bind(*at);
    if (!listener) throw std::runtime_error(fmt::format("can't listen on {}: {}", at->to_string(), listener.error().text));
    if (impl_->port == 0) impl_->port = listener->local_addr()->port();
    impl_->hosts.push_back({ip, std::move(handler), std::move(*listener)});
}

void FakeHosts::start() {
    // The thread keeps a pointer to this object, which can be neither copied nor moved and joins
    // the thread before it goes.
    impl_->thread = vd_base::spawn_thread("vd-fake-hosts", [this] { impl_->run(); });
}

std::uint16_t FakeHosts::port() const { return impl_->port; }

std::vector<std::string> FakeHosts::requests(const std::string& ip) const {
    std::lock_guard lock{impl_->m};
    auto it = impl_->requests.find(ip);
    return it != impl_->requests.end() ? it->second : std::vector<std::string>{};
}

std::string status_json(const Node& self, const std::vector<Node>& peers) {
    std::map<std::string, int> users;
    auto user_id = [&](const std::string& login) {
        // The size is read before the insert, so the first login gets 1 and the next new one 2,
        // while a repeated login keeps its number.
        auto [it, added] = users.try_emplace(login, static_cast<int>(users.size()) + 1);
        return it->second;
    };
    vd_base::json::Writer w;
    auto node = [&](const Node& n) {
        w.begin_object();
        w.key("HostName");
        w.string(n.host_name);
        w.key("OS");
        w.string(n.os);
        w.key("UserID");
        w.integer(user_id(n.user));
        w.key("TailscaleIPs");
        w.begin_array();
        w.string(n.ip);
        w.end_array();
        w.key("Online");
        w.boolean(n.online);
        w.key("LastSeen");
        // The zero time is written for a node with no last-seen value, so the member is present
        // for every node.
        w.string(n.last_seen.value_or("0001-01-01T00:00:00Z"));
        w.end_object();
    };
    w.begin_object();
    w.key("BackendState");
    w.string("Running");
    w.key("Self");
    node(self);
    w.key("Peer");
    w.begin_object();
    for (std::size_t i = 0; i < peers.size(); ++i) {
        // Padding to four digits keeps the peers in order for a reader that sorts keys as text:
        // 0002 comes before 0010, but 10 would come before 2.
        w.key(fmt::format("nodekey:{:04}", i));
        node(peers[i]);
    }
    w.end_object();
    w.key("User");
    w.begin_object();
    // The users come last because their numbers are handed out while the nodes are written.
    for (const auto& [login, id] : users) {
        w.key(std::to_string(id));
        w.begin_object();
        w.key("LoginName");
        w.string(login);
        w.end_object();
    }
    w.end_object();
    w.end_object();
    return w.take();
}

std::string host_info(std::string_view name, std::string_view wake_json, std::string_view extra) {
    std::string body = R"({"app":"vdhost","name":)";
    vd_base::json::append_string(body, name);
    body += R"(,"version":"2.4.1","build":2410,"sessions":0)";
    // Both wake_json and extra go in as raw JSON. The first is a whole value, the second one or
    // more members without a leading comma, such as "a":1.
    if (!wake_json.empty()) body += fmt::format(R"(,"wake":{})", wake_json);
    if (!extra.empty()) body += fmt::format(",{}", extra);
    body += "}";
    return body;
}

}  // namespace VornDesktop::computers::testing
