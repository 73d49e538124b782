#pragma once
// One headless session for a test: the vd-session-watch tool run against an
// address, its session events read back from the JSON lines it prints.

#include "vd_testsupport/process.hpp"

#include <nlohmann/json.hpp>

#include <chrono>
#include <functional>
#include <string>
#include <vector>

namespace vd_e2e {

class Watch {
public:
    // `prefix` runs the tool through another program ("ip netns exec NAME").
    Watch(const std::string& address, std::vector<std::string> options = {}, std::vector<std::string> prefix = {});

    // Every event line so far.
    std::vector<nlohmann::json> events() const;
    std::vector<nlohmann::json> events(const std::string& name) const;
    // The first event that satisfies `match`, or null after the time-out.
    nlohmann::json wait_for(const std::function<bool(const nlohmann::json&)>& match,
                            std::chrono::milliseconds timeout) const;
    nlohmann::json wait_for(const std::string& name, std::chrono::milliseconds timeout) const;
    // The session's last event, or null after the time-out.
    nlohmann::json ended(std::chrono::milliseconds timeout) const { return wait_for("Ended", timeout); }
    // The tool's output, log lines included, for failure messages.
    std::string output() const { return process_.output(); }

private:
    vd_testsupport::Process process_;
};

}  // namespace vd_e2e
