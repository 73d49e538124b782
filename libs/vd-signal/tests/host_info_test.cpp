// The host probe: its checks on the answer as a table, and the exchange
// against a real HTTP server (python3's http.server) and a raw peer that
// answers byte by byte.

#include "ws_peers.hpp"

#include "vd_signal/host_info.hpp"

#include "vd_testsupport/net.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <thread>

using namespace std::chrono_literals;

namespace vd_signal {
namespace {

const std::string kMinimal = R"({"app":"vdhost","name":"Studio","version":"2.4.1","build":2410,"sessions":0})";

std::string ok(std::string_view body, std::string_view version = "HTTP/1.1") {
    return fmt::format("{} 200 OK\r\nContent-Type: application/json\r\n\r\n{}", version, body);
}

TEST(HostInfoResponse, AcceptsOnlyAVdhostAnswerWithStatus200) {
    struct Case {
        const char* what;
        std::string response;
        bool gives;
    };
    const Case cases[] = {
        {"minimal", ok(kMinimal), true},
        {"HTTP/1.0", ok(kMinimal, "HTTP/1.0"), true},
        {"white space around the body", ok("\r\n  " + kMinimal + " \n\t\xc2\xa0"), true},
        {"as an array", ok(R"(["vdhost","Studio","2.4.1",1,0])"), true},
        {"status 204", "HTTP/1.1 204 No Content\r\n\r\n" + kMinimal, false},
        {"HTTP/2", "HTTP/2 200\r\n\r\n" + kMinimal, false},
        {"head of 11 bytes", "HTTP/1.1 20\r\n\r\n" + kMinimal, false},
        {"status line alone of 12 bytes", "HTTP/1.1 200\r\n\r\n" + kMinimal, true},
        {"no blank line", "HTTP/1.1 200 OK\r\n" + kMinimal, false},
        {"empty object", ok("{}"), false},
        {"another program", ok(R"({"app":"vdhost2","name":"x","version":"1","build":1,"sessions":0})"), false},
        {"two values", ok(kMinimal + kMinimal), false},
        {"repeated key", ok(R"({"app":"vdhost","app":"vdhost","name":"x","version":"1","build":1,"sessions":0})"), false},
        {"build with a fraction", ok(R"({"app":"vdhost","name":"x","version":"1","build":1.5,"sessions":0})"), false},
        {"build at the 64-bit edges", ok(R"({"app":"vdhost","name":"x","version":"1","build":-9223372036854775808,"sessions":9223372036854775807})"), true},
        {"build past 64 bits", ok(R"({"app":"vdhost","name":"x","version":"1","build":9223372036854775808,"sessions":0})"), false},
        {"prefix 256", ok(R"({"app":"vdhost","name":"x","version":"1","build":1,"sessions":0,"wake":{"lans":[{"interface":"en0","mac":"m","ip":"i","prefix":256}]}})"), false},
        {"prefix -1", ok(R"({"app":"vdhost","name":"x","version":"1","build":1,"sessions":0,"wake":{"lans":[{"interface":"en0","mac":"m","ip":"i","prefix":-1}]}})"), false},
        {"unknown nested key", ok(R"({"app":"vdhost","extra":{"deep":[1,{"x":null}]},"name":"x","version":"1","build":1,"sessions":0})"), true},
        {"chunked body is not decoded", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n4c\r\n" + kMinimal + "\r\n0\r\n\r\n", false},
    };
    for (const auto& c : cases) EXPECT_EQ(read_host_info_response(c.response).has_value(), c.gives) << c.what;
}

TEST(HostInfoResponse, ReadsTheOptionalFieldsAndReplacesBadUtf8) {
    auto all_null = read_host_info_response(
        ok(R"({"app":"vdhost","name":"x","version":"1","build":1,"sessions":2,"core":null,"session":null,"fileVault":null,"wake":null})"));
    ASSERT_TRUE(all_null);
    EXPECT_FALSE(all_null->core || all_null->session || all_null->file_vault || all_null->wake);

    auto full = read_host_info_response(ok(
        R"({"app":"vdhost","name":"Studio","version":"2","build":7,"sessions":1,"core":"c","session":"loginwindow","fileVault":true,"wake":{}})"));
    ASSERT_TRUE(full);
    EXPECT_EQ(full->session, "loginwindow");
    EXPECT_EQ(full->file_vault, true);
    ASSERT_TRUE(full->wake);
    EXPECT_EQ(*full->wake, vd_proto::WakeInfo{});

    auto bad = read_host_info_response(ok("{\"app\":\"vdhost\",\"name\":\"St\xff" "dio\",\"version\":\"1\",\"build\":1,\"sessions\":0}"));
    ASSERT_TRUE(bad);
    EXPECT_EQ(bad->name, "St\xef\xbf\xbd" "dio");
}

// One connection: reads the request, sends `answer`, then closes or holds the connection open.
struct ProbeHost {
    ProbeHost(std::string answer, bool hold_open)
        : peer([this, answer = std::move(answer), hold_open](vd_net::TcpStream& s) {
              request = test::read_head(s);
              (void)s.write_all(vd_net::as_bytes(answer));
              if (hold_open) test::wait_for_close(s, 10s);
          }) {}
    std::string request;
    test::RawPeer peer;
};

TEST(FetchHostInfo, WritesTheFixedRequestAndReadsToTheEnd) {
    ProbeHost host{ok(kMinimal), false};
    auto address = host.peer.address().to_string();
    auto info = fetch_host_info(address, 1500ms);
    ASSERT_TRUE(info);
    EXPECT_EQ(info->name, "Studio");
    EXPECT_EQ(info->build, 2410);
    host.peer.join();
    EXPECT_EQ(host.request, fmt::format("GET /api/info HTTP/1.1\r\nHost: {}\r\nConnection: close\r\n\r\n", address));
}

TEST(FetchHostInfo, StopsAt64KiBAndGivesNothingForAHostThatKeepsTheConnectionOpen) {
    struct Case {
        const char* what;
        std::string answer;
        bool hold_open;
        bool gives;
    };
    auto head = ok("");
    auto padded = ok(kMinimal);
    padded += std::string(70000, ' ');  // the cut falls in trailing white space
    auto long_name = ok(R"({"app":"vdhost","name":")" + std::string(65536, 'n') + R"(","version":"1","build":1,"sessions":0})");
    const Case cases[] = {
        {"answer, then the connection stays open", ok(kMinimal), true, false},
        {"over 64 KiB, cut in the trailing space, connection open", padded, true, true},
        {"over 64 KiB, cut inside the JSON", long_name, false, false},
        {"exactly 64 KiB", ok(kMinimal) + std::string(65536 - ok(kMinimal).size(), ' '), false, true},
    };
    for (const auto& c : cases) {
        ProbeHost host{c.answer, c.hold_open};
        auto start = std::chrono::steady_clock::now();
        auto info = fetch_host_info(host.peer.address().to_string(), 300ms);
        EXPECT_EQ(info.has_value(), c.gives) << c.what;
        EXPECT_LT(std::chrono::steady_clock::now() - start, 3s) << c.what;
    }
}

TEST(FetchHostInfo, GivesNothingWhenNobodyAnswers) {
    auto dead = vd_net::TcpListener::bind(vd_net::SocketAddress::loopback_v4(0))->local_addr()->port();
    EXPECT_FALSE(fetch_host_info(fmt::format("127.0.0.1:{}", dead), 300ms));
    EXPECT_FALSE(fetch_host_info("no-such-host.invalid:7400", 300ms));
    EXPECT_FALSE(fetch_host_info("not an address", 300ms));
    test::RawPeer silent{[](vd_net::TcpStream& s) { test::wait_for_close(s, 10s); }};
    auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(fetch_host_info(silent.address().to_string(), 200ms));
    EXPECT_LT(std::chrono::steady_clock::now() - start, 2s);
}

TEST(FetchHostInfo, OneDeadlineCoversTheWholeExchange) {
    // A byte every 50 ms keeps each single read well inside the limit; only a
    // deadline for the whole exchange stops the probe.
    test::RawPeer drip{[](vd_net::TcpStream& s) {
        (void)test::read_head(s);
        const auto answer = ok(kMinimal);
        for (std::size_t i = 0; i < answer.size(); ++i) {
            if (!s.write_all(vd_net::as_bytes(std::string_view{answer}.substr(i, 1)))) return;
            std::this_thread::sleep_for(50ms);
        }
    }};
    auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(fetch_host_info(drip.address().to_string(), 300ms));
    EXPECT_LT(std::chrono::steady_clock::now() - start, 2s);
}

TEST(FetchHostInfo, AsksARealHttpServer) {
    vd_testsupport::TempDir root{"vd-probe"};
    std::filesystem::create_directories(root.path() / "api");
    std::ofstream{root.path() / "api" / "info"} << R"({"app":"vdhost","name":"Mini","version":"3.0","build":300,"sessions":1,)"
                                                    R"("session":"loginwindow","wake":{"lans":[{"interface":"en0","mac":"aa:bb:cc:dd:ee:ff","ip":"192.168.1.20","prefix":24}],"enabled":true}})";
    auto port = vd_testsupport::free_port(SOCK_STREAM);
    auto server = vd_testsupport::Process::start({"/usr/bin/python3", "-u", "-m", "http.server", "--bind", "127.0.0.1",
                                                  "--directory", root.path().string(), std::to_string(port)});
    ASSERT_TRUE(vd_testsupport::wait_for_tcp(port, 10s)) << server.output();
    auto info = fetch_host_info(fmt::format("127.0.0.1:{}", port), 1500ms);
    ASSERT_TRUE(info) << server.output();
    EXPECT_EQ(info->name, "Mini");
    EXPECT_EQ(info->session, "loginwindow");
    ASSERT_TRUE(info->wake);
    ASSERT_EQ(info->wake->lans.size(), 1u);
    EXPECT_EQ(info->wake->lans[0].prefix, 24);
    EXPECT_EQ(info->wake->enabled, true);
    EXPECT_FALSE(info->wake->relay);
}

}  // namespace
}  // namespace vd_signal
