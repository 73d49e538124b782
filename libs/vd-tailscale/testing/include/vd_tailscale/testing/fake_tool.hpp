#pragma once
// Stand-ins for the Tailscale tool in tests: shell scripts that print what
// the test wants, fail, or hang.

#include <filesystem>
#include <fstream>
#include <string>

namespace vd_tailscale::testing {

// A tool whose whole body is `script`.
inline std::filesystem::path fake_tool(const std::filesystem::path& dir, const std::string& script) {
    auto path = dir / "tailscale";
    {
        std::ofstream out{path};
        out << "#!/bin/sh\n" << script << "\n";
    }
    std::filesystem::permissions(path, std::filesystem::perms::owner_all);
    return path;
}

// A tool that prints `status` (kept in a file beside it) for "status --json"
// and `ip` for "ip -4", and fails for anything else.
inline std::filesystem::path status_tool(const std::filesystem::path& dir, const std::string& status,
                                         const std::string& ip = "100.64.0.1\n") {
    std::ofstream{dir / "status.json", std::ios::binary} << status;
    std::ofstream{dir / "ip.txt", std::ios::binary} << ip;
    const auto quoted = [](const std::filesystem::path& p) { return "'" + p.string() + "'"; };
    return fake_tool(dir, "case \"$*\" in\n"
                          "  'status --json') exec cat " + quoted(dir / "status.json") + " ;;\n"
                          "  'ip -4') exec cat " + quoted(dir / "ip.txt") + " ;;\n"
                          "  *) echo \"unknown arguments: $*\" >&2; exit 2 ;;\n"
                          "esac");
}

}  // namespace vd_tailscale::testing
