#include "vd_base/child.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <thread>

namespace fs = std::filesystem;

TEST(Child, StartsCleanWithOnlyTheStandardThreeAndDefaultSignals) {
    int pipe_fds[2];
    ASSERT_EQ(::pipe(pipe_fds), 0);  // a descriptor the child must not see
    auto old = ::signal(SIGPIPE, SIG_IGN);
    auto pid = vd_base::spawn_child({"sleep", "30"});
    ::signal(SIGPIPE, old);
    ASSERT_TRUE(pid.has_value()) << pid.error();
    const auto proc = fs::path{"/proc"} / std::to_string(*pid);
    // Once sleep runs (the spawn has exec'd), its descriptors are final.
    std::string comm;
    for (int i = 0; i < 500 && comm != "sleep"; ++i) {
        std::ifstream{proc / "comm"} >> comm;
        if (comm != "sleep") std::this_thread::sleep_for(std::chrono::milliseconds{2});
    }
    // The dynamic loader of the new program opens its libraries for a moment
    // after the exec, so look until it has settled: a descriptor that leaked
    // through the spawn never goes away.
    const std::set<std::string> standard{"0", "1", "2"};
    std::set<std::string> fds;
    for (int i = 0; i < 500; ++i) {
        fds.clear();
        for (const auto& e : fs::directory_iterator{proc / "fd"}) fds.insert(e.path().filename());
        if (fds == standard) break;
        std::this_thread::sleep_for(std::chrono::milliseconds{2});
    }
    EXPECT_EQ(fds, standard);
    EXPECT_EQ(fs::read_symlink(proc / "fd" / "0"), "/dev/null");
    std::ifstream status{proc / "status"};
    std::string line, ignored;
    while (std::getline(status, line)) {
        if (line.starts_with("SigIgn:")) ignored = line;
    }
    const unsigned long mask = std::stoul(ignored.substr(7), nullptr, 16);
    EXPECT_EQ(mask & (1ul << (SIGPIPE - 1)), 0u) << ignored;
    ::kill(*pid, SIGTERM);
    EXPECT_TRUE(WIFSIGNALED(vd_base::wait_child(*pid)));
    ::close(pipe_fds[0]);
    ::close(pipe_fds[1]);

    auto missing = vd_base::spawn_child({"/nonexistent/vd-no-such-program"});
    ASSERT_FALSE(missing.has_value());
    EXPECT_EQ(missing.error(), ENOENT);
}

TEST(Child, TakesItsOutputDescriptorsAndCanLeadItsOwnGroup) {
    int out[2];
    ASSERT_EQ(::pipe2(out, O_CLOEXEC), 0);
    auto pid = vd_base::spawn_child({"sh", "-c", "echo out; echo err >&2; cut -d' ' -f5 /proc/$$/stat"}, {out[1], out[1], true});
    ::close(out[1]);
    ASSERT_TRUE(pid.has_value()) << pid.error();
    std::string text;
    char buf[256];
    for (ssize_t n; (n = ::read(out[0], buf, sizeof buf)) > 0;) text.append(buf, static_cast<std::size_t>(n));
    ::close(out[0]);
    EXPECT_EQ(vd_base::wait_child(*pid), 0);
    EXPECT_EQ(text, "out\nerr\n" + std::to_string(*pid) + "\n") << text;
}

TEST(Child, FromADescriptorRunsInASessionOfItsOwnOrBringsBackTheChildsError) {
    // A program started from its descriptor, not its path: sleep, opened here.
    const int program = ::open("/bin/sleep", O_RDONLY | O_CLOEXEC);
    ASSERT_GE(program, 0);
    auto old = ::signal(SIGPIPE, SIG_IGN);
    auto pid = vd_base::spawn_child_from_fd(program, {"sleep", "30"});
    ::signal(SIGPIPE, old);
    ASSERT_TRUE(pid.has_value()) << pid.error();
    // A successful start has exec'd by the time it returns; sleep itself may
    // still hold a file of its own start-up (its locale) for a moment.
    const auto proc = fs::path{"/proc"} / std::to_string(*pid);
    std::set<std::string> fds;
    for (int i = 0; i < 500; ++i) {
        fds.clear();
        for (const auto& e : fs::directory_iterator{proc / "fd"}) fds.insert(e.path().filename());
        if (fds.size() <= 3) break;
        std::this_thread::sleep_for(std::chrono::milliseconds{2});
    }
    EXPECT_EQ(fds, (std::set<std::string>{"0", "1", "2"}));
    EXPECT_EQ(fs::read_symlink(proc / "fd" / "0"), "/dev/null");
    EXPECT_EQ(::getsid(*pid), *pid);
    ::kill(*pid, SIGTERM);
    EXPECT_TRUE(WIFSIGNALED(vd_base::wait_child(*pid)));
    ::close(program);

    // A file the system will not run: the child's exec fails, and its errno
    // comes back to the caller.
    const int text = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    ASSERT_GE(text, 0);
    auto refused = vd_base::spawn_child_from_fd(text, {"null"});
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error(), EACCES);
    ::close(text);
}
