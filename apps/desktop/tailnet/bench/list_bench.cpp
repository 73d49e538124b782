// `list_computers` end to end through the fakes: a tailnet of 100 nodes of
// this computer's user, 30 answering hosts, 30 silent online computers and
// 40 asleep (offline, known with wake information). Silent is either nothing
// listening (argument 0: the connection is refused at once) or a host that
// accepts and never answers (argument 1: the list then takes one probe limit).

#include "vd_launcher/computers/list.hpp"

#include "tailnet_fixture.hpp"

#include <benchmark/benchmark.h>

namespace {

using namespace VornDesktop::computers;

void ListComputers(benchmark::State& state) {
    testing::Tailnet net;
    const std::string wake = R"({"lans":[{"interface":"en0","mac":"aa:bb:cc:dd:ee:01","ip":"192.168.1.20","prefix":24}]})";
    std::vector<testing::Node> peers;
    for (int i = 0; i < 30; ++i) {
        const auto ip = fmt::format("127.24.0.{}", i + 1);
        const auto name = fmt::format("host-{}", i);
        net.hosts.add(ip, [name, wake](auto) { return testing::Reply{testing::ok(testing::host_info(name, wake))}; });
        peers.push_back({name, ip});
    }
    for (int i = 0; i < 30; ++i) {
        const auto ip = fmt::format("127.24.1.{}", i + 1);
        if (state.range(0) == 1) net.hosts.add(ip, [](auto) { return testing::Reply{{}, std::chrono::milliseconds{0}, true}; });
        peers.push_back({fmt::format("plain-{}", i), ip});
    }
    for (int i = 0; i < 40; ++i)
        peers.push_back({fmt::format("asleep-{}", i), fmt::format("127.24.2.{}", i + 1), "ada@example.com", false,
                         "2026-11-30T10:00:00Z"});
    net.hosts.start();
    peers.erase(peers.end() - 1);  // 99 peers and this computer make 100 nodes
    auto options = net.options(testing::status_json({"desk", "127.24.3.1"}, peers));
    {
        KnownHosts known{options.known_hosts, {}, std::nullopt};
        for (int i = 0; i < 40; ++i)
            known.hosts[fmt::format("127.24.2.{}", i + 1)] = {"asleep", {{{"en0", "aa:bb:cc:dd:ee:02", "192.168.1.21", 24}}, std::nullopt, false}, std::nullopt, 1};
        save_known_hosts(known);
    }
    for (auto _ : state) {
        auto got = list(true, options);
        if (got.error || got.computers.size() != 100) state.SkipWithError("the list is not whole");
        benchmark::DoNotOptimize(got);
    }
}
BENCHMARK(ListComputers)->Arg(0)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(ListComputers)->Arg(1)->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
