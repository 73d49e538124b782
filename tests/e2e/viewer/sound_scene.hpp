#pragma once
// A session window on the test's thread (the null window backend), with the
// real session transport and the real sound server of the test's own, facing
// the stand-in host on loopback. The window is told a host address that is
// not this computer's, so the same-PC check lets the host's sound play; its
// session connects to the stand-in host all the same.

#include "stand_in_host.hpp"

#include "vd_viewer/win/window.hpp"

#include <vd_audio/devices/backend.hpp>
#include <vd_base/time.hpp>
#include <vd_testsupport/pulse_server.hpp>
#include <vd_testsupport/temp_dir.hpp>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace vd_e2e {

class SoundScene {
public:
    struct Options {
        std::vector<std::string> host;  // the stand-in host's options
        vd_viewer::win::SessionSettings settings;
        bool manual_clock = false;      // the window's timers move only on `advance`
    };
    // The sound server must be running; its address goes to the window through PULSE_SERVER.
    SoundScene(const vd_testsupport::PulseServer& server, Options options);
    ~SoundScene();

    vd_viewer::win::Window& window() { return *window_; }
    StandInHost& host() { return *host_; }
    std::shared_ptr<vd_viewer::win::Shared> shared() const { return shared_; }

    // Handles the window's messages until `done` holds; false when `limit` passed first.
    bool pump_until(const std::function<bool()>& done, std::chrono::milliseconds limit);
    void pump_for(std::chrono::milliseconds d) {
        pump_until([] { return false; }, d);
    }
    // Moves the window's manual clock on.
    void advance(vd_base::Duration by);
    std::string log() const;
    bool logged(const std::string& text) const { return log().find(text) != std::string::npos; }
    // Closes the window and waits for its threads.
    void close();

private:
    vd_testsupport::TempDir logs_{"vd-sound-scene"};
    std::unique_ptr<StandInHost> host_;
    std::shared_ptr<vd_viewer::win::Shared> shared_;
    std::shared_ptr<vd_viewer::win::Window> window_;
    bool manual_clock_ = false;
};

// What a monitor of a sink heard of the host's beeps.
struct Heard {
    int beeps = 0;          // bursts a second apart
    double left = 0, right = 0;  // the loudest sample of each channel
};

// Listens to a sink's monitor for `length` through a client of its own.
Heard listen(vd_audio::devices::Backend& backend, const std::string& monitor, std::chrono::milliseconds length);

}  // namespace vd_e2e
