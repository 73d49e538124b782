#pragma once
// A sound server of the test's own: PulseAudio in a fresh runtime folder
// (so tests running side by side never share one), with a null sink "out1"
// (stereo) and a null source "in1" (mono), both 48 kHz float, as defaults.
// `pactl` and `pacat` drive it the way a user's tools would.

#include "vd_testsupport/process.hpp"
#include "vd_testsupport/temp_dir.hpp"

#include <optional>
#include <string>
#include <vector>

namespace vd_testsupport {

class PulseServer {
public:
    // Throws std::runtime_error when the server does not come up.
    PulseServer();
    ~PulseServer();
    PulseServer(const PulseServer&) = delete;
    PulseServer& operator=(const PulseServer&) = delete;

    // The address a client connects to ("unix:..."); the same after a restart.
    const std::string& address() const { return address_; }
    // Runs `pactl` with these arguments; gives its output, none when it failed.
    std::optional<std::string> pactl(const std::vector<std::string>& args) const;
    // Starts a command-line tool of the server (`pacat`, `parec`) against it.
    Process tool(std::vector<std::string> argv) const;

    void stop();
    void start();
    // Freezes the server (it takes connections and answers nothing) and thaws it.
    void pause();
    void resume();

private:
    TempDir dir_;
    std::string address_;
    std::optional<Process> server_;
};

}  // namespace vd_testsupport
