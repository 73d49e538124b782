// The launcher beside a floor of its own, in one run, on a private X server:
//  - process start to the page's first paint (two animation frames after the
//    page's script ran);
//  - a command's round trip from the page to the program and back:
//    get_settings (answered on the main thread) and check_updates (answered
//    from the blocking pool);
//  - resident memory of the process and WebKit's helper processes together
//    with the page shown, and (launcher only) with one session window open on
//    the stand-in host.
// The floor is a bare GTK window whose WebKitGTK view shows the same page
// files from disk and answers through a script message handler with reply.

#include "vd_launcher/assets.hpp"

#include "stand_in_host.hpp"
#include "xserver.hpp"

#include <vd_testsupport/temp_dir.hpp>

#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <thread>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

constexpr int round_trips = 200;

const char* measure_script = R"js(
(() => {
  const send = window.vornBridge
    ? (c) => window.vornBridge.invoke(c, {})
    : (c) => window.webkit.messageHandlers.vorn.postMessage(JSON.stringify({ command: c, args: {} }));
  const frame = () => new Promise((r) => requestAnimationFrame(r));
  (async () => {
    await frame();
    await frame();
    console.log("vd-bench painted");
    // Both paths warm up first: the first calls into a fresh web process are slow.
    for (let i = 0; i < %COUNT%; ++i) await send("get_settings");
    for (const command of ["get_settings", "check_updates"]) {
      const start = performance.now();
      for (let i = 0; i < %COUNT%; ++i) await send(command);
      console.log(`vd-bench rt ${command} ${((performance.now() - start) * 1000 / %COUNT%).toFixed(1)}`);
    }
    console.log("vd-bench done");
  })();
})();
)js";

struct Stage {
    vd_testsupport::TempDir dir{"vd-launcher-bench"};
    std::unique_ptr<vd_test::XServer> x = vd_test::XServer::start(false);
    fs::path script = dir.path() / "measure.js";
    fs::path page = dir.path() / "page";

    Stage() {
        std::string text = measure_script;
        for (auto at = text.find("%COUNT%"); at != std::string::npos; at = text.find("%COUNT%"))
            text.replace(at, 7, std::to_string(round_trips));
        std::ofstream{script} << text;
        for (const auto& a : vd_launcher::shell::page_assets()) {
            auto bytes = vd_launcher::shell::open_asset(vd_launcher::shell::page_assets(), a.path);
            fs::create_directories((page / a.path).parent_path());
            std::ofstream{page / a.path, std::ios::binary} << *bytes;
        }
    }
};

Stage& stage() {
    static Stage s;
    return s;
}

// Every process below `root`, itself included, by their parent links.
long resident_kib(pid_t root) {
    std::map<pid_t, pid_t> parent;
    std::map<pid_t, long> rss;
    for (const auto& e : fs::directory_iterator{"/proc"}) {
        const auto name = e.path().filename().string();
        if (name.find_first_not_of("0123456789") != std::string::npos) continue;
        std::ifstream status{e.path() / "status"};
        std::string line;
        pid_t pid = std::stoi(name), ppid = 0;
        long kib = 0;
        while (std::getline(status, line)) {
            if (line.starts_with("PPid:")) ppid = std::stoi(line.substr(5));
            if (line.starts_with("VmRSS:")) kib = std::stol(line.substr(6));
        }
        parent[pid] = ppid;
        rss[pid] = kib;
    }
    long total = 0;
    for (auto [pid, kib] : rss) {
        for (pid_t p = pid; p > 1; p = parent[p]) {
            if (p == root) {
                total += kib;
                break;
            }
        }
    }
    return total;
}

struct Run {
    double paint_ms = 0;
    std::map<std::string, double> round_trip_us;
    long rss_kib = 0;
    bool ok = false;
};

// Starts the program with its standard output and error on a pipe and reads what the
// page's script reports.
Run launch(std::vector<std::string> argv, std::map<std::string, std::string> env,
           const std::function<void(pid_t)>& before_memory = {}) {
    int out[2];
    if (::pipe2(out, O_CLOEXEC) != 0) return {};
    env["DISPLAY"] = stage().x->display();
    // The program's start-up update check stays on loopback.
    env["VD_UPDATE_TEST_ORIGIN"] = "https://127.0.0.1:1";
    const auto start = Clock::now();
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::setpgid(0, 0);
        ::dup2(out[1], STDOUT_FILENO);
        // WebKit's web process writes the page's console there.
        ::dup2(out[1], STDERR_FILENO);
        for (auto& [k, v] : env) ::setenv(k.c_str(), v.c_str(), 1);
        std::vector<char*> args;
        for (auto& a : argv) args.push_back(a.data());
        args.push_back(nullptr);
        ::execv(args[0], args.data());
        ::_exit(127);
    }
    ::close(out[1]);
    Run run;
    std::string buffer;
    const auto deadline = start + 60s;
    bool done = false;
    while (!done && Clock::now() < deadline) {
        pollfd p{out[0], POLLIN, 0};
        if (::poll(&p, 1, 1000) <= 0) continue;
        char chunk[4096];
        const ssize_t n = ::read(out[0], chunk, sizeof chunk);
        if (n <= 0) break;
        buffer.append(chunk, static_cast<std::size_t>(n));
        for (auto nl = buffer.find('\n'); nl != std::string::npos; nl = buffer.find('\n')) {
            const std::string line = buffer.substr(0, nl);
            buffer.erase(0, nl + 1);
            if (line.find("vd-bench painted") != std::string::npos) {
                run.paint_ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
            } else if (auto at = line.find("vd-bench rt "); at != std::string::npos) {
                std::istringstream s{line.substr(at + 12)};
                std::string command;
                double us = 0;
                s >> command >> us;
                run.round_trip_us[command] = us;
            } else if (line.find("vd-bench done") != std::string::npos) {
                done = true;
            }
        }
    }
    if (done) {
        std::this_thread::sleep_for(500ms);  // let the helpers settle
        if (before_memory) before_memory(pid);
        run.rss_kib = resident_kib(pid);
        run.ok = true;
    }
    ::kill(-pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
    ::close(out[0]);
    return run;
}

struct Means {
    double paint_ms = 0, rss_mib = 0;
    std::map<std::string, double> rt_us;
};

Means means(const std::vector<Run>& runs) {
    Means m;
    const double n = static_cast<double>(runs.size());
    for (const auto& r : runs) {
        m.paint_ms += r.paint_ms / n;
        m.rss_mib += static_cast<double>(r.rss_kib) / 1024 / n;
        for (auto& [c, us] : r.round_trip_us) m.rt_us[c] += us / n;
    }
    return m;
}

void count(benchmark::State& state, const std::string& prefix, const Means& m) {
    state.counters[prefix + "paint_ms"] = m.paint_ms;
    state.counters[prefix + "rss_MiB"] = m.rss_mib;
    for (auto& [c, us] : m.rt_us) state.counters[prefix + c + "_us"] = us;
}

std::map<std::string, std::string> launcher_env(const fs::path& home) {
    return {{"LOCALAPPDATA", (home / "local").string()}, {"APPDATA", (home / "app").string()},
            {"XDG_CONFIG_HOME", (home / "config").string()}, {"VD_TEST_SCRIPT", stage().script.string()},
            {"VD_OPEN_PROGRAM", "true"}};
}

Run floor() { return launch({VD_FLOOR, "file://" + (stage().page / "index.html").string(), stage().script.string()}, {}); }

Run launcher() {
    vd_testsupport::TempDir home{"vd-launcher-bench-home"};
    return launch({VD_DESKTOP}, launcher_env(home.path()));
}

// The floor and the launcher by turns, so that a change in the machine's
// load meets both alike; the iteration time is the launcher's first paint.
void BM_LauncherBesideTheFloor(benchmark::State& state) {
    std::vector<Run> floors, launchers;
    for (auto _ : state) {
        auto f = floor();
        auto l = launcher();
        if (!f.ok || !l.ok) {
            state.SkipWithError("the page did not report");
            return;
        }
        state.SetIterationTime(l.paint_ms / 1000);
        floors.push_back(f);
        launchers.push_back(l);
    }
    const auto fm = means(floors), lm = means(launchers);
    count(state, "floor_", fm);
    count(state, "launcher_", lm);
    state.counters["paint_ratio"] = lm.paint_ms / fm.paint_ms;
    state.counters["rss_over_floor_MiB"] = lm.rss_mib - fm.rss_mib;
    for (auto& [c, us] : lm.rt_us) state.counters[c + "_ratio"] = us / fm.rt_us.at(c);
}

// With one session window open on the stand-in host: its memory comes on top.
void BM_LauncherWithSession(benchmark::State& state) {
    vd_e2e::StandInHost host;
    std::vector<Run> runs;
    for (auto _ : state) {
        vd_testsupport::TempDir home{"vd-launcher-bench-home"};
        auto env = launcher_env(home.path());
        env["VD_CONNECT"] = host.address();
        const auto log = home.path() / "local" / "Vorn Desktop" / "Logs" / "VornDesktop.log";
        auto run = launch({VD_DESKTOP}, env, [&](pid_t) {
            for (int i = 0; i < 200; ++i) {
                std::ifstream in{log};
                std::stringstream s;
                s << in.rdbuf();
                if (s.str().find("connected to") != std::string::npos) break;
                std::this_thread::sleep_for(50ms);
            }
            std::this_thread::sleep_for(1s);
        });
        if (!run.ok) {
            state.SkipWithError("the page did not report");
            return;
        }
        state.SetIterationTime(run.paint_ms / 1000);
        runs.push_back(run);
    }
    count(state, "launcher_", means(runs));
}

}  // namespace

BENCHMARK(BM_LauncherBesideTheFloor)->UseManualTime()->Iterations(8)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LauncherWithSession)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);
