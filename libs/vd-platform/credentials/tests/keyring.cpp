/*
 * Starts a private session bus with gnome-keyring through a shell script and waits until the
 * script reports it ready. The bus address and the daemon's process id are then read from the
 * script's output. The address goes into this process's environment for later clients, and the id
 * is what pause and resume signal.
 */
#include "keyring.hpp"

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <stdexcept>

#include <signal.h>

using namespace std::chrono_literals;

namespace vd_platform::credentials::testing {

Keyring::Keyring() {
    auto runtime = home_.path() / "run";
    std::filesystem::create_directories(runtime);
    std::filesystem::permissions(runtime, std::filesystem::perms::owner_all);
    // The daemon reads the login password on its standard input; READY once
    // it owns the Secret Service name on the bus.
    const char* script =
        "echo \"BUS=$DBUS_SESSION_BUS_ADDRESS\"\n"
        "gnome-keyring-daemon --foreground --unlock --components=secrets <<EOF &\n$VD_KEYRING_PASSWORD\nEOF\n"
        "echo \"PID=$!\"\n"
        "until dbus-send --session --print-reply --dest=org.freedesktop.DBus / org.freedesktop.DBus.NameHasOwner "
        "string:org.freedesktop.secrets | grep -q true; do sleep 0.05; done\n"
        "echo READY\n"
        "wait\n";
    daemon_.emplace(vd_testsupport::Process::start(
        {"dbus-run-session", "--", "sh", "-c", script},
        {{"HOME", home_.path().string()},
         {"XDG_DATA_HOME", (home_.path() / "data").string()},
         {"XDG_CONFIG_HOME", (home_.path() / "config").string()},
         {"XDG_RUNTIME_DIR", runtime.string()},
         {"VD_KEYRING_PASSWORD", "vd-test-password"}}));
    if (!daemon_->wait_for_output("READY", 20s))
        throw std::runtime_error("gnome-keyring did not start: " + daemon_->output());
    // The script prints BUS and PID before READY, so both lines are in this copy.
    auto out = daemon_->output();
    auto line = [&](const std::string& key) {
        auto at = out.find(key);
        auto end = out.find('\n', at);
        // For "PID=123" and a newline, the key takes 4 characters and the newline is 7 after the
        // start, which leaves 3 characters: "123".
        return out.substr(at + key.size(), end - at - key.size());
    };
    bus_ = line("BUS=");
    keyring_pid_ = static_cast<pid_t>(std::stol(line("PID=")));
    ::setenv("DBUS_SESSION_BUS_ADDRESS", bus_.c_str(), 1);
}

// A stopped process does not act on an ordinary termination signal until it is continued, so this
// runs before daemon_ is destroyed. It does no harm when nothing was paused.
Keyring::~Keyring() { resume(); }

void Keyring::pause() { ::kill(keyring_pid_, SIGSTOP); }
void Keyring::resume() { ::kill(keyring_pid_, SIGCONT); }

}  // namespace vd_platform::credentials::testing
