#pragma once
// A tailnet for a test: the fake tool printing its status, the stand-in
// hosts, a known-hosts file in a fresh folder, and a fixed clock.

#include "fake_hosts.hpp"

#include "vd_launcher/computers/options.hpp"
#include "vd_tailscale/testing/fake_tool.hpp"
#include "vd_testsupport/temp_dir.hpp"

#include <chrono>
#include <filesystem>

namespace VornDesktop::computers::testing {

inline constexpr std::int64_t fixed_now = 1'796'119'200;  // 2026-12-01T10:00:00Z

struct Tailnet {
    vd_testsupport::TempDir dir{"vd-tailnet"};
    FakeHosts hosts;

    // Options that find the tool for `status` in this folder, probe the fake hosts and read the fixed clock.
    Options options(const std::string& status) {
        Options o;
        o.tool_paths = {vd_tailscale::testing::status_tool(dir.path(), status)};
        o.port = hosts.port();
        o.probe_limit = std::chrono::milliseconds{1500};
        o.known_hosts = dir.path() / "Vorn Desktop" / "computers-dev.json";
        o.now = [] { return fixed_now; };
        return o;
    }
};

}  // namespace VornDesktop::computers::testing
