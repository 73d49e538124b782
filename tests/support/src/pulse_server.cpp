#include "vd_testsupport/pulse_server.hpp"

#include "vd_testsupport/eventually.hpp"

#include <signal.h>
#include <sys/stat.h>

#include <fstream>
#include <stdexcept>

namespace vd_testsupport {
namespace {

constexpr const char* script = R"(load-module module-native-protocol-unix auth-anonymous=1
load-module module-null-sink sink_name=out1 rate=48000 format=float32le channels=2 sink_properties=device.description=Out1
load-module module-null-source source_name=in1 rate=48000 format=float32le channels=1 description=In1
set-default-sink out1
set-default-source in1
)";

}  // namespace

PulseServer::PulseServer() : dir_("vd-pulse") {
    std::filesystem::create_directories(dir_.path() / "run");
    ::chmod((dir_.path() / "run").c_str(), 0700);
    std::ofstream{dir_.path() / "server.pa"} << script;
    address_ = "unix:" + (dir_.path() / "run" / "pulse" / "native").string();
    start();
}

PulseServer::~PulseServer() { stop(); }

void PulseServer::start() {
    server_ = Process::start({"pulseaudio", "-n", "-F", (dir_.path() / "server.pa").string(), "--exit-idle-time=-1",
                              "--daemonize=no", "--use-pid-file=no", "--log-target=stderr"},
                             {{"XDG_RUNTIME_DIR", (dir_.path() / "run").string()}, {"HOME", dir_.path().string()}});
    if (!eventually([&] { return pactl({"info"}).has_value(); })) {
        throw std::runtime_error("the sound server did not start: " + server_->output());
    }
}

void PulseServer::stop() {
    resume();
    if (server_) server_->stop();
    server_.reset();
}

void PulseServer::pause() {
    if (server_) ::kill(server_->pid(), SIGSTOP);
}

void PulseServer::resume() {
    if (server_) ::kill(server_->pid(), SIGCONT);
}

Process PulseServer::tool(std::vector<std::string> argv) const {
    argv.insert(argv.begin() + 1, "--server=" + address_);
    return Process::start(std::move(argv), {{"HOME", dir_.path().string()}});
}

std::optional<std::string> PulseServer::pactl(const std::vector<std::string>& args) const {
    std::vector<std::string> argv{"pactl"};
    argv.insert(argv.end(), args.begin(), args.end());
    auto p = tool(std::move(argv));
    if (!eventually([&] { return !p.running(); }, std::chrono::seconds{10})) return std::nullopt;
    if (p.stop() != 0) return std::nullopt;
    return p.output();
}

}  // namespace vd_testsupport
