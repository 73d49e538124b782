/*
 * Covers the lookup of the tailscale command line tool, the runs of it and the reading of this
 * machine's address from its output. The real tool is never started: shell scripts written to a
 * temporary folder take its place, so each case fixes the output, the error text and the exit
 * status. `self_ipv4` is given the path of such a script and returns an address or a message fit
 * to show, while `run` is also checked alone for large output and for a tool that does not exist.
 */
#include "vd_session/tailscale.hpp"

#include "vd_testsupport/temp_dir.hpp"

#include <gtest/gtest.h>

#include <fstream>

namespace vd_session::tailscale {
namespace {

namespace fs = std::filesystem;

// A stand-in for the tool: a shell script that prints what the test wants.
fs::path fake_tool(const fs::path& dir, const std::string& body) {
    auto path = dir / "tailscale";
    // The temporary stream closes at the end of this statement. That matters, since Linux refuses
    // to execute a file that is still open for writing.
    std::ofstream{path} << "#!/bin/sh\n" << body << "\n";
    // A new file has no execute permission, so the script could not be started without this.
    fs::permissions(path, fs::perms::owner_all);
    return path;
}

TEST(Tailscale, FindsTheFirstInstalledFileInOrder) {
    vd_testsupport::TempDir dir;
    const auto missing = dir.path() / "missing";
    const auto folder = dir.path() / "folder";
    const auto second = dir.path() / "second";
    const auto link = dir.path() / "link";
    fs::create_directory(folder);
    // A plain file without execute permission: the lookup asks for a file, not for one that can
    // run.
    std::ofstream{second} << "x";
    fs::create_symlink(second, link);

    const fs::path order[] = {missing, folder, second, link};
    EXPECT_EQ(find_tailscale_cli(order), second);
    const fs::path link_first[] = {missing, link, second};
    // A link to a file counts, and the path returned is the link itself, not its target.
    EXPECT_EQ(find_tailscale_cli(link_first), link);
    const fs::path dangling_only[] = {missing, folder};
    EXPECT_EQ(find_tailscale_cli(dangling_only), std::nullopt);
}

TEST(Tailscale, InstallPathsCoverTheLinuxPlaces) {
    auto paths = install_paths();
    auto has = [&](const char* p) { return std::find(paths.begin(), paths.end(), fs::path{p}) != paths.end(); };
    EXPECT_TRUE(has("/usr/bin/tailscale"));
    EXPECT_TRUE(has("/usr/local/bin/tailscale"));
    EXPECT_EQ(paths.front(), fs::path{"/usr/local/bin/tailscale"});
}

TEST(Tailscale, SelfIpv4ReadsTheFirstLine) {
    struct Case {
        const char* name;
        std::string script;
        std::expected<std::string, std::string> want;  // the address as text
    };
    // Empty output, a blank first line and text that is no address all give this one message. A
    // blank first line is not skipped, even when an address follows on the second.
    const std::string none = "tailscale has no IPv4 address; is it connected?";
    // The raw strings keep `\n` as two characters, which the shell's printf turns into a line
    // break.
    const Case cases[] = {
        {"one address", R"(printf '100.64.0.7\n')", "100.64.0.7"},
        {"crlf and padding", R"(printf '  100.101.102.103\r\nfd7a::1\n')", "100.101.102.103"},
        {"an IPv6 first line still reads", R"(printf 'fd7a:115c::1\n')", "fd7a:115c::1"},
        {"empty output", "exit 0", std::unexpected(none)},
        {"blank first line", R"(printf '\n100.64.0.7\n')", std::unexpected(none)},
        {"not an address", R"(printf 'Logged out.\n')", std::unexpected(none)},
        {"tool fails", R"(echo 'failed to connect to local tailscaled' >&2; exit 1)",
         std::unexpected("tailscale ip -4 failed: failed to connect to local tailscaled")},
        {"arguments reach the tool", R"([ "$1 $2 $#" = "ip -4 2" ] && echo 100.64.0.1)", "100.64.0.1"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        vd_testsupport::TempDir dir;
        auto got = self_ipv4(fake_tool(dir.path(), c.script));
        using Text = std::expected<std::string, std::string>;
        // Turns the address into text so that both sides have the same type and a mismatch prints
        // readably.
        const Text as_text = got ? Text{got->to_string()} : Text{std::unexpect, got.error()};
        EXPECT_EQ(as_text, c.want);
    }
}

TEST(Tailscale, RunCapturesLargeOutputOnBothStreams) {
    vd_testsupport::TempDir dir;
    // More than a pipe holds on each stream, so a reader of one stream alone would stall.
    auto tool = fake_tool(dir.path(), "head -c 200000 /dev/zero | tr '\\0' e >&2; head -c 300000 /dev/zero | tr '\\0' o");
    // The script fills the error stream first: its 200000 bytes must be drained before the first
    // byte of standard output appears.
    auto out = run(tool, {"status", "--json"});
    ASSERT_TRUE(out) << out.error();
    // Standard output alone is returned; with the error stream mixed in it would be 500000.
    EXPECT_EQ(out->size(), 300000u);
}

TEST(Tailscale, RunReportsAToolThatCannotStart) {
    vd_testsupport::TempDir dir;
    auto out = run(dir.path() / "absent", {"ip", "-4"});
    ASSERT_FALSE(out);
    // The system's own error text comes back, so a failed start reads differently from a tool that
    // ran and failed.
    EXPECT_EQ(out.error(), "tailscale: No such file or directory");
}

}  // namespace
}  // namespace vd_session::tailscale
