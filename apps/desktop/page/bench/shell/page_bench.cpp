// The launcher page in the real shell: the time from the list's answer
// reaching the page to 200 computers drawn (every row new), and to a refresh
// in which one row changed. The page is signed in to the cloud, whose list
// refreshes from the Refresh button; a driver script of ours times each
// refresh inside the page and reports it here.

#include <vd_base/log.hpp>
#include "vd_launcher/gtk_shell.hpp"

#include "xserver.hpp"

#include <vd_testsupport/temp_dir.hpp>

#include <benchmark/benchmark.h>
#include <glib.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace {

using namespace vd_launcher::shell;

constexpr int computers = 200;

GtkShell* shell = nullptr;
std::optional<double> drawn_ms;
int generation = 0;   // changes every row's name
int changed_row = -1; // the one row whose status changes

std::string list() {
    std::string json = R"({"computers":[)";
    for (int i = 0; i < computers; ++i) {
        const bool asleep = i % 3 == 1;
        const std::string id = "dev-" + std::to_string(i);
        const std::string name = "computer-" + std::to_string(generation) + "-" + std::to_string(i);
        const std::string status = i == changed_row ? "Login window · Vorn Cloud"
                                   : asleep         ? "Offline · Vorn Cloud"
                                                    : "Ready · Vorn Cloud";
        if (i) json += ",";
        json += R"({"name":")" + name + R"(","ip":"vdcloud:)" + id + R"(","os":"","online":)" + (asleep ? "false" : "true") +
                R"(,"isThisMac":false,"runsHost":)" + (asleep ? "false" : "true") + R"(,"hostName":")" + name +
                R"(","address":"vdcloud:)" + id + R"(","status":")" + status + R"(","asleep":)" + (asleep ? "true" : "false") +
                R"(,"canWake":)" + (asleep ? "true" : "false") + R"(,"atLoginWindow":)" + (i == changed_row ? "true" : "false") +
                R"(,"fileVault":false})";
    }
    return json + R"(],"error":null})";
}

// One refresh through the real page; the page's own measure of it.
double refresh_once() {
    drawn_ms.reset();
    shell->emit("bench-refresh", "null");
    while (!drawn_ms) g_main_context_iteration(nullptr, TRUE);
    return *drawn_ms;
}

// Each iteration's time is the page's own; the median and the 95th
// percentile go out as counters.
template <typename Change>
void measure(benchmark::State& state, Change change) {
    std::vector<double> samples;
    for (auto _ : state) {
        change();
        const double ms = refresh_once();
        samples.push_back(ms);
        state.SetIterationTime(ms / 1000.0);
    }
    std::sort(samples.begin(), samples.end());
    const auto at = [&](double q) { return samples[static_cast<std::size_t>(q * static_cast<double>(samples.size() - 1))]; };
    state.counters["p50_ms"] = at(0.5);
    state.counters["p95_ms"] = at(0.95);
}

void BM_DrawTwoHundredComputers(benchmark::State& state) {
    measure(state, [] { ++generation; });
}
BENCHMARK(BM_DrawTwoHundredComputers)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(100);

void BM_RefreshWithOneRowChanged(benchmark::State& state) {
    measure(state, [] { changed_row = (changed_row + 7) % computers; });
}
BENCHMARK(BM_RefreshWithOneRowChanged)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(100);

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    vd_testsupport::TempDir data{"vd-page-bench"};
    ::setenv("XDG_DATA_HOME", (data.path() / "share").c_str(), 1);
    ::setenv("XDG_CACHE_HOME", (data.path() / "cache").c_str(), 1);
    auto x = vd_test::XServer::start(true);
    ::setenv("DISPLAY", x->display().c_str(), 1);
    ::setenv("GDK_BACKEND", "x11", 1);
    auto made = GtkShell::create({page_assets(), page_content_security_policy, std::filesystem::path{VD_PAGE_BENCH_DRIVER}});
    if (!made) {
        vd_base::log::error("bench", "no shell: {}", made.error());
        return 1;
    }
    shell = made->get();
    bool started = false;
    Handlers handlers;
    handlers.setup = [&] {
        (void)shell->open_window({"main", "index.html", "Vorn Desktop 0.6.27", 500, 580, 420, 400});
        shell->present("main");
    };
    handlers.invoke = [&](Call& call) {
        const std::string& c = call.command;
        if (c == "report") {
            drawn_ms = std::stod(std::string{*call.args.find("value")->as_string()});
            call.reply(std::string{"null"});
            if (!started) {
                started = true;
                // The first list is drawn: measure from inside the loop, then end it.
                g_idle_add(+[](gpointer) -> gboolean {
                    benchmark::RunSpecifiedBenchmarks();
                    shell->exit(0);
                    return G_SOURCE_REMOVE;
                }, nullptr);
            }
        } else if (c == "get_settings") {
            call.reply(std::string{R"({"micEnabled":true,"micDevice":null,"devices":[],"defaultInput":null,"systemKeys":true,"clipboard":true,"hostSound":true,"files":true,"filesDir":null,"accessibility":true,"microphone":"authorized","version":"0.6.27","build":27,"updates":null,"onboarded":true,"log":"VornDesktop.log"})"});
        } else if (c == "cloud_account") {
            call.reply(std::string{R"({"server":"https://cloud.vorn.example","name":"pc","email":"me@example.com","message":null,"oauth":{"providers":[],"open_signup":false}})"});
        } else if (c == "list_computers") {
            call.reply(list());
        } else if (c == "take_pending_page") {
            call.reply(std::string{"null"});
        } else {
            return false;
        }
        return true;
    };
    handlers.exit_requested = [](std::optional<int>) { return true; };
    const int code = shell->run(handlers);
    benchmark::Shutdown();
    return code;
}
