// A name that resolves to two addresses, the first of which never answers.
// The name comes from a hosts file of the test's own through nss_wrapper, in
// a child run of this test program (the resolver is read at start-up).

#include "ws_peers.hpp"

#include "vd_signal/connection.hpp"
#include "vd_signal/host_info.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sys/wait.h>

using namespace std::chrono_literals;

namespace vd_signal {
namespace {

constexpr const char* kName = "two-addresses.test";

// Listeners on 127.0.0.1:P (the live one, a host that answers) and on
// 127.0.0.2:P with a full queue, which drops every further connect.
struct TwoAddresses {
    explicit TwoAddresses(std::function<void(vd_net::TcpStream&)> live_script) : live(std::move(live_script)) {
        port = live.address().port();
        auto second = vd_net::SocketAddress::from_ip("127.0.0.2", port);
        auto hole = vd_net::TcpListener::bind(*second, 0);
        if (!hole) throw std::runtime_error("cannot bind 127.0.0.2: " + hole.error().text);
        blackhole.emplace(std::move(*hole));
        for (int i = 0; i < 3; ++i)
            if (auto c = vd_net::TcpStream::connect(*second, 200ms)) fillers.push_back(std::move(*c));
        std::ofstream{dir.path() / "hosts"} << "127.0.0.2 " << kName << "\n127.0.0.1 " << kName << "\n";
    }

    // Runs `test_name` of this program in a child that resolves through the hosts file; its exit status.
    int run_child(const std::string& test_name) {
        auto child = vd_testsupport::Process::start(
            {"/proc/self/exe", "--gtest_filter=" + test_name},
            {{"LD_PRELOAD", "libnss_wrapper.so"},
             {"NSS_WRAPPER_HOSTS", (dir.path() / "hosts").string()},
             {"ASAN_OPTIONS", "verify_asan_link_order=0:detect_leaks=0"},
             {"VD_TEST_TWO_ADDRESSES_PORT", std::to_string(port)}});
        auto deadline = std::chrono::steady_clock::now() + 30s;
        while (child.running() && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(10ms);
        int status = child.stop();
        output = child.output();
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128;
    }

    vd_testsupport::TempDir dir{"vd-resolver"};
    test::RawPeer live;
    std::uint16_t port = 0;
    std::optional<vd_net::TcpListener> blackhole;
    std::vector<vd_net::TcpStream> fillers;
    std::string output;
};

std::optional<std::uint16_t> child_port() {
    const char* p = std::getenv("VD_TEST_TWO_ADDRESSES_PORT");
    if (!p) return std::nullopt;
    return static_cast<std::uint16_t>(std::stoi(p));
}

TEST(ResolverOrder, ConnectTriesTheSecondAddressOnceTheFirstTimesOut) {
    TwoAddresses net{[](vd_net::TcpStream& s) {
        test::accept_upgrade(s, test::read_head(s));
        test::wait_for_close(s, 10s);
    }};
    EXPECT_EQ(net.run_child("ResolverOrderChild.ConnectWinsOnTheSecondAddress"), 0) << net.output;
    EXPECT_NE(net.output.find("[  PASSED  ] 1 test"), std::string::npos) << net.output;
}

TEST(ResolverOrder, TheProbeTriesOnlyTheFirstAddress) {
    TwoAddresses net{[](vd_net::TcpStream& s) {
        test::read_head(s);
        (void)s.write_all(vd_net::as_bytes(
            "HTTP/1.1 200 OK\r\n\r\n{\"app\":\"vdhost\",\"name\":\"n\",\"version\":\"1\",\"build\":1,\"sessions\":0}"));
    }};
    EXPECT_EQ(net.run_child("ResolverOrderChild.ProbeGivesNothing"), 0) << net.output;
    EXPECT_NE(net.output.find("[  PASSED  ] 1 test"), std::string::npos) << net.output;
}

TEST(ResolverOrderChild, ConnectWinsOnTheSecondAddress) {
    auto port = child_port();
    if (!port) GTEST_SKIP() << "runs inside ResolverOrder";
    auto start = std::chrono::steady_clock::now();
    auto c = connect(fmt::format("{}:{}", kName, *port), "", 300ms);
    ASSERT_TRUE(c) << c.error().display();
    EXPECT_GE(std::chrono::steady_clock::now() - start, 250ms) << "the first address was tried first";
    EXPECT_EQ(c->peer_addr(), vd_net::SocketAddress::loopback_v4(*port));
}

TEST(ResolverOrderChild, ProbeGivesNothing) {
    auto port = child_port();
    if (!port) GTEST_SKIP() << "runs inside ResolverOrder";
    EXPECT_FALSE(fetch_host_info(fmt::format("{}:{}", kName, *port), 300ms));
    EXPECT_TRUE(fetch_host_info(fmt::format("127.0.0.1:{}", *port), 1s)) << "the second address does answer";
}

}  // namespace
}  // namespace vd_signal
