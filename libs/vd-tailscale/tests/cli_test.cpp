// The tool as a child process: finding it, both streams in full, its exit,
// its time limit, and the two questions the system asks it.

#include "vd_tailscale/cli.hpp"

#include "vd_tailscale/testing/fake_tool.hpp"
#include "vd_testsupport/temp_dir.hpp"

#include <gtest/gtest.h>

#include <fstream>

#include <unistd.h>

namespace vd_tailscale {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::fake_tool;
using testing::status_tool;

// The missing path and the directory are passed over. The file holds just "x" and is not made
// executable, so being a regular file is enough, and a link to it counts as one.
TEST(TailscaleCli, FindsTheFirstInstalledFileInOrder) {
    vd_testsupport::TempDir dir;
    const auto missing = dir.path() / "missing";
    const auto folder = dir.path() / "folder";
    const auto second = dir.path() / "second";
    const auto link = dir.path() / "link";
    fs::create_directory(folder);
    std::ofstream{second} << "x";
    fs::create_symlink(second, link);

    const fs::path order[] = {missing, folder, second, link};
    EXPECT_EQ(find_tailscale_cli(order), second);
    const fs::path link_first[] = {missing, link, second};
    // The link itself comes back, not the file it points to.
    EXPECT_EQ(find_tailscale_cli(link_first), link);
    const fs::path none[] = {missing, folder};
    EXPECT_EQ(find_tailscale_cli(none), std::nullopt);
}

// Beyond the two membership checks, only the first place is pinned; the order of the rest is free
// to change here.
TEST(TailscaleCli, InstallPathsAreAbsoluteLinuxPlaces) {
    auto paths = install_paths();
    auto has = [&](const char* p) { return std::find(paths.begin(), paths.end(), fs::path{p}) != paths.end(); };
    EXPECT_TRUE(has("/usr/bin/tailscale"));
    EXPECT_TRUE(has("/usr/sbin/tailscale"));
    EXPECT_EQ(paths.front(), fs::path{"/usr/local/bin/tailscale"});
    for (const auto& p : paths) EXPECT_TRUE(p.is_absolute()) << p;
}

// Covers both what is read from the output and how a failing run is passed on. The "killed by a
// signal" case shows that stderr written before the death is still reported, and "arguments reach
// the tool" prints an address only when exactly "ip" and "-4" arrive.
TEST(TailscaleCli, SelfIpv4ReadsTheFirstLine) {
    struct Case {
        const char* name;
        std::string script;
        std::expected<std::string, std::string> want;  // the address as text
    };
    const std::string none = "tailscale has no IPv4 address; is it connected?";
    const Case cases[] = {
        {"one address", R"(printf '100.64.0.7\n')", "100.64.0.7"},
        {"crlf and padding", R"(printf '  100.101.102.103\r\nfd7a::1\n')", "100.101.102.103"},
        {"an IPv6 first line still reads", R"(printf 'fd7a:115c::1\n')", "fd7a:115c::1"},
        {"empty output", "exit 0", std::unexpected(none)},
        {"blank first line", R"(printf '\n100.64.0.7\n')", std::unexpected(none)},
        {"not an address", R"(printf 'Logged out.\n')", std::unexpected(none)},
        {"tool fails", R"(echo 'failed to connect to local tailscaled' >&2; exit 1)",
         std::unexpected("tailscale ip -4 failed: failed to connect to local tailscaled")},
        {"killed by a signal", R"(echo 'dying' >&2; kill -9 $$)", std::unexpected("tailscale ip -4 failed: dying")},
        {"arguments reach the tool", R"([ "$1 $2 $#" = "ip -4 2" ] && echo 100.64.0.1)", "100.64.0.1"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A new directory for each case, since fake_tool() writes the same file name every time.
        vd_testsupport::TempDir dir;
        auto got = self_ipv4(fake_tool(dir.path(), c.script));
        using Text = std::expected<std::string, std::string>;
        // Turning the address into text lets one comparison cover both success and the exact error
        // sentence.
        const Text as_text = got ? Text{got->to_string()} : Text{std::unexpect, got.error()};
        EXPECT_EQ(as_text, c.want);
    }
}

// A tool that fails and a tool that prints unusable output give different sentences, and both name
// the arguments. "two documents" shows that anything after the first JSON value makes the output
// bad.
TEST(TailscaleCli, StatusErrorsNameTheArguments) {
    struct Case {
        const char* name;
        std::string script;
        std::string want;
    };
    const Case cases[] = {
        {"exit 1 with a line", R"(printf 'Tailscale is stopped.\n' >&2; exit 1)",
         "tailscale status --json failed: Tailscale is stopped."},
        {"not JSON", "echo 'hello'", "tailscale status --json returned bad JSON: "},
        {"cut short", R"(printf '{"Self": {"TailscaleIPs": ["100.64.0.1"')", "tailscale status --json returned bad JSON: "},
        {"two documents", R"(printf '{} {}')", "tailscale status --json returned bad JSON: "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        vd_testsupport::TempDir dir;
        auto got = vd_tailscale::status(fake_tool(dir.path(), c.script));
        ASSERT_FALSE(got);
        EXPECT_TRUE(got.error().starts_with(c.want)) << got.error();
        // Expectations ending in ": " are prefixes, because the parser's own text follows and must
        // not be empty. The others have to match in full.
        EXPECT_EQ(got.error() == c.want, !c.want.ends_with(": "));
    }
}

// "Self" is a number and "Peer" an array, so no node is readable; that still counts as a
// successful answer.
TEST(TailscaleCli, StatusOfAValidDocumentOfTheWrongShapeIsShort) {
    vd_testsupport::TempDir dir;
    auto got = vd_tailscale::status(status_tool(dir.path(), R"({"Self": 3, "Peer": [1, 2]})"));
    ASSERT_TRUE(got) << got.error();
    EXPECT_TRUE(got->empty());
}

// The script finishes stderr before it starts on stdout, so a reader waiting for stdout alone
// would block along with the tool. The 200000 bytes of stderr also pass the 64 KiB kept of that
// stream, while the 300000 of stdout stay below its cap and must arrive complete.
TEST(TailscaleCli, RunCapturesLargeOutputOnBothStreams) {
    vd_testsupport::TempDir dir;
    // More than a pipe holds on each stream, so a reader of one stream alone would stall.
    auto tool = fake_tool(dir.path(), "head -c 200000 /dev/zero | tr '\\0' e >&2; head -c 300000 /dev/zero | tr '\\0' o");
    auto out = run(tool, {"status", "--json"}, 10s);
    ASSERT_TRUE(out) << out.error();
    EXPECT_EQ(out->size(), 300000u);
}

// The output is 20,000,001 bytes against a cap of 16,777,216. Getting the JSON error rather than
// the time limit's shows that the tool could write everything and exit normally.
TEST(TailscaleCli, AHugeStatusIsCutAndReadsAsBadJson) {
    vd_testsupport::TempDir dir;
    // 20 MB of an array that never closes: kept up to the cap, the rest drained.
    auto tool = fake_tool(dir.path(), "printf '['; head -c 20000000 /dev/zero | tr '\\0' 1");
    auto got = vd_tailscale::status(tool, 20s);
    ASSERT_FALSE(got);
    EXPECT_TRUE(got.error().starts_with("tailscale status --json returned bad JSON: ")) << got.error();
}

// In the third case the exit is seen early, yet the background sleep holds both pipes, so the run
// still ends by its limit and not with the tool's exit code 0.
TEST(TailscaleCli, AHangingToolIsEndedAtItsLimit) {
    struct Case {
        const char* name;
        std::string script;
    };
    const Case cases[] = {
        {"sleeps", "sleep 30"},
        {"prints, then sleeps", "echo 100.64.0.1; sleep 30"},
        // The tool exits but leaves a child holding its output open.
        {"a child keeps the pipes", "sleep 30 & exit 0"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        vd_testsupport::TempDir dir;
        const auto start = std::chrono::steady_clock::now();
        auto got = run(fake_tool(dir.path(), c.script), {"ip", "-4"}, 300ms);
        const auto took = std::chrono::steady_clock::now() - start;
        ASSERT_FALSE(got);
        EXPECT_EQ(got.error(), "tailscale ip -4 failed: no answer within 300 ms");
        // Far above the 300 ms limit to allow for a slow machine, and far below the 30 s sleep, so
        // passing means the sleep was cut off rather than waited for.
        EXPECT_LT(took, 5s);
    }
}

TEST(TailscaleCli, TheToolStartsWithTheStandardThreeDescriptorsOnly) {
    vd_testsupport::TempDir dir;
    // A descriptor the caller left inheritable must not reach the tool.
    const int stray = ::dup(STDERR_FILENO);
    ASSERT_GE(stray, 0);
    // `read` succeeds only if standard input delivers a line, which would add "got input" to the
    // output. The final `exit 0` keeps the failed read from becoming the script's exit status.
    auto out = run(fake_tool(dir.path(), "ls /proc/self/fd | wc -l; read x && echo got input; exit 0"), {}, 10s);
    ::close(stray);
    ASSERT_TRUE(out) << out.error();
    // 0, 1, 2 and the descriptor ls opens for the listing.
    EXPECT_EQ(*out, "4\n");
}

// The tool never ran, so the message carries the system's error text and no arguments, unlike the
// "failed:" sentences.
TEST(TailscaleCli, RunReportsAToolThatCannotStart) {
    vd_testsupport::TempDir dir;
    auto out = run(dir.path() / "absent", {"ip", "-4"}, 10s);
    ASSERT_FALSE(out);
    EXPECT_EQ(out.error(), "tailscale: No such file or directory");
}

}  // namespace
}  // namespace vd_tailscale
