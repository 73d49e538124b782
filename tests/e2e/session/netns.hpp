#pragma once
// Two network namespaces joined by a veth pair, made for one test: the host
// side (10.77.0.1) and the viewer side (10.77.0.2). Each pair is a world of its
// own, so tests running at once can all use the same addresses. Drop rules
// (nftables) go into the viewer's side; removing the namespaces removes all.

#include <sys/types.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <string>
#include <vector>

namespace vd_e2e {

class NetnsPair {
public:
    static constexpr const char* host_ip = "10.77.0.1";
    static constexpr const char* viewer_ip = "10.77.0.2";

    NetnsPair() {
        static std::atomic<int> count{0};
        const auto tag = std::to_string(::getpid()) + "-" + std::to_string(count++);
        host_ = "vdh-" + tag;
        viewer_ = "vdv-" + tag;
        ok_ = run("ip netns add " + host_) && run("ip netns add " + viewer_);
        // Interface names are made in the namespaces, so the same two names serve every pair.
        ok_ = ok_ && run("ip -n " + host_ + " link add vd0 type veth peer name vd1 netns " + viewer_) &&
              run("ip -n " + host_ + " addr add " + host_ip + "/24 dev vd0") &&
              run("ip -n " + viewer_ + " addr add " + viewer_ip + "/24 dev vd1") &&
              run("ip -n " + host_ + " link set vd0 up") && run("ip -n " + viewer_ + " link set vd1 up") &&
              run("ip -n " + host_ + " link set lo up") && run("ip -n " + viewer_ + " link set lo up");
    }
    ~NetnsPair() {
        run("ip netns del " + viewer_);
        run("ip netns del " + host_);
    }
    NetnsPair(const NetnsPair&) = delete;
    NetnsPair& operator=(const NetnsPair&) = delete;

    // False where namespaces cannot be made (not root, no iproute2).
    bool ok() const { return ok_; }
    std::vector<std::string> in_host() const { return {"ip", "netns", "exec", host_}; }
    std::vector<std::string> in_viewer() const { return {"ip", "netns", "exec", viewer_}; }

    // Every UDP datagram in or out of the viewer's side is dropped; TCP (signalling) still passes.
    bool block_udp() const {
        return nft("add table inet vd") &&
               nft("'add chain inet vd input { type filter hook input priority 0; policy accept; }'") &&
               nft("'add chain inet vd output { type filter hook output priority 0; policy accept; }'") &&
               nft("add rule inet vd input meta l4proto udp drop") && nft("add rule inet vd output meta l4proto udp drop");
    }
    bool unblock_udp() const { return nft("delete table inet vd"); }

private:
    static bool run(const std::string& command) { return std::system((command + " >/dev/null 2>&1").c_str()) == 0; }
    bool nft(const std::string& args) const { return run("ip netns exec " + viewer_ + " nft " + args); }

    std::string host_, viewer_;
    bool ok_ = false;
};

}  // namespace vd_e2e
