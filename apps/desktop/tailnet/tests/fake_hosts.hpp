#pragma once
// Stand-ins for the computers of a tailnet, for the list and wake tests and
// the benchmark: hosts on 127/8 addresses (Linux routes all of it to
// loopback) that answer "GET /api/info" and "POST /api/wake/{mac}" as a
// test says, drip their answer a byte at a time or never answer; and the
// "status --json" document of the Tailscale tool that lists them.

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace VornDesktop::computers::testing {

// What a host does with one request.
struct Reply {
    std::string bytes;                   // the whole answer; the connection closes after it
    std::chrono::milliseconds drip{0};   // a byte each interval instead of all at once
    bool silent = false;                 // keep the connection open and say nothing
};
using Handler = std::function<Reply(std::string_view request_line)>;

std::string ok(std::string_view body);
std::string http_status(int code, std::string_view body);

// One thread serves every host; it is joined when the object goes.
class FakeHosts {
public:
    FakeHosts();
    ~FakeHosts();
    FakeHosts(const FakeHosts&) = delete;
    FakeHosts& operator=(const FakeHosts&) = delete;

    // All hosts share one port, taken free by the first. Before `start`.
    void add(const std::string& ip, Handler handler);
    void start();
    std::uint16_t port() const;
    // The request lines a host received, in order.
    std::vector<std::string> requests(const std::string& ip) const;

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

// A node of the fake tailnet.
struct Node {
    Node(std::string host_name, std::string ip, std::string user = "ada@example.com", bool online = true,
         std::optional<std::string> last_seen = std::nullopt)
        : host_name(std::move(host_name)), ip(std::move(ip)), user(std::move(user)), online(online),
          last_seen(std::move(last_seen)) {}

    std::string host_name;
    std::string ip;
    std::string user;
    bool online;
    std::optional<std::string> last_seen;
    std::string os = "linux";
};

// "status --json" with `self` as "Self" and `peers` under "Peer" (keyed in their order).
std::string status_json(const Node& self, const std::vector<Node>& peers);

// A HostInfo answer body; `wake_json` is put in as the "wake" member when not empty.
std::string host_info(std::string_view name, std::string_view wake_json = {}, std::string_view extra = {});

}  // namespace VornDesktop::computers::testing
