#pragma once
// A real Secret Service for a test: gnome-keyring on a private session bus
// of its own (dbus-run-session), its login keyring made and unlocked with a
// test password in a temporary home. The test process is pointed at that bus,
// so run one Keyring per test process, before the first credential call.

#include "vd_testsupport/process.hpp"
#include "vd_testsupport/temp_dir.hpp"

#include <optional>
#include <string>

#include <sys/types.h>

namespace vd_platform::credentials::testing {

class Keyring {
public:
    Keyring();
    ~Keyring();
    Keyring(const Keyring&) = delete;
    Keyring& operator=(const Keyring&) = delete;
    // Stops and continues the daemon: a store that does not answer.
    void pause();
    void resume();
    const std::string& bus() const { return bus_; }
    std::string output() const { return daemon_->output(); }

private:
    vd_testsupport::TempDir home_{"vd-keyring"};
    std::optional<vd_testsupport::Process> daemon_;
    std::string bus_;
    pid_t keyring_pid_ = -1;
};

}  // namespace vd_platform::credentials::testing
