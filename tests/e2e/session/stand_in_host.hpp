#pragma once
// Starts the stand-in host (tests/host/host.py) on loopback for one test and
// reads back what it recorded. Options are host.py's own command-line flags.

#include "vd_testsupport/process.hpp"
#include "vd_testsupport/temp_dir.hpp"

#include <nlohmann/json.hpp>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace vd_e2e {

class StandInHost {
public:
    // Throws when the host does not come up within the time-out.
    explicit StandInHost(std::vector<std::string> options = {},
                         std::chrono::milliseconds timeout = std::chrono::seconds{20});

    std::uint16_t port() const { return port_; }
    // "ip:port" (127.0.0.1 unless --bind said otherwise), the address a session is given.
    std::string address() const;
    std::string output() const { return process_.output(); }

    // Every record line so far, parsed.
    std::vector<nlohmann::json> records() const;
    // Waits until some record satisfies `match`; gives it, or null after the time-out.
    nlohmann::json wait_for_record(const std::function<bool(const nlohmann::json&)>& match,
                                   std::chrono::milliseconds timeout) const;

private:
    vd_testsupport::TempDir dir_{"vd-host"};
    std::filesystem::path record_;
    vd_testsupport::Process process_;
    std::string ip_;
    std::uint16_t port_ = 0;
};

}  // namespace vd_e2e
