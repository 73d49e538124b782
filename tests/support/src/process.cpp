/*
 * Starts a child program in its own process group, collects its output in a temporary file, and
 * ends the whole group on stop. A pid_ of -1 means there is no child to signal or wait for: it
 * marks a failed start, a moved-from object or a child already reaped. Both running and stop can
 * reap the child, and whichever does so keeps its status in status_ for later calls to stop.
 */
#include "vd_testsupport/process.hpp"

#include "vd_testsupport/read_file.hpp"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <stdexcept>
#include <thread>

extern char** environ;

namespace vd_testsupport {

Process Process::start(std::vector<std::string> argv, std::map<std::string, std::string> extra_env) {
    if (argv.empty()) throw std::runtime_error("no program");
    Process p;
    char pattern[] = "/tmp/vd-proc-XXXXXX";
    int fd = ::mkstemp(pattern);
    if (fd < 0) throw std::runtime_error("mkstemp failed");
    p.log_ = pattern;

    std::map<std::string, std::string> env;
    for (char** e = environ; *e != nullptr; ++e) {
        std::string kv{*e};
        auto eq = kv.find('=');
        if (eq != std::string::npos) env[kv.substr(0, eq)] = kv.substr(eq + 1);
    }
    // Applied after the inherited variables, so an extra entry replaces one of the same name.
    for (auto& [k, v] : extra_env) env[k] = v;
    std::vector<std::string> env_strings;
    for (auto& [k, v] : env) env_strings.push_back(k + "=" + v);
    // These arrays point into env_strings and argv, which must stay unchanged until the spawn call
    // returns.
    std::vector<char*> envp, args;
    for (auto& s : env_strings) envp.push_back(s.data());
    envp.push_back(nullptr);
    for (auto& s : argv) args.push_back(s.data());
    args.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, fd, STDOUT_FILENO);
    // Both streams share one open file and its offset, so neither overwrites the other's text.
    posix_spawn_file_actions_adddup2(&actions, fd, STDERR_FILENO);
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    // Its own process group, so stopping it also stops what it started.
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP);
    // Group 0 makes the child's pid its group id as well, which is why kill with -pid_ reaches the
    // whole group.
    posix_spawnattr_setpgroup(&attr, 0);
    int rc = ::posix_spawnp(&p.pid_, args[0], &actions, &attr, args.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
    ::close(fd);
    if (rc != 0) {
        // With -1 the destructor of p signals nothing but still removes the output file.
        p.pid_ = -1;
        throw std::runtime_error("cannot start " + argv[0]);
    }
    return p;
}

// The source is left with no child and no file, so its destructor neither stops the program nor
// deletes the output.
Process::Process(Process&& o) noexcept : pid_(o.pid_), status_(o.status_), log_(std::move(o.log_)) { o.pid_ = -1; o.log_.clear(); }

Process& Process::operator=(Process&& o) noexcept {
    if (this != &o) {
        // The current child must be stopped before its pid is overwritten, or nothing could reach
        // it again.
        stop();
        pid_ = o.pid_;
        status_ = o.status_;
        log_ = std::move(o.log_);
        o.pid_ = -1;
        o.log_.clear();
    }
    return *this;
}

Process::~Process() {
    stop();
    if (!log_.empty()) {
        std::error_code ignored;
        std::filesystem::remove(log_, ignored);
    }
}

bool Process::running() {
    if (pid_ < 0) return false;
    int st = 0;
    pid_t r = ::waitpid(pid_, &st, WNOHANG);
    // The child has ended and is now reaped, but programs it started may live on in its group, so
    // they are killed too.
    if (r == pid_) {
        status_ = st;
        ::kill(-pid_, SIGKILL);
        pid_ = -1;
        return false;
    }
    return true;
}

int Process::stop(std::chrono::milliseconds grace) {
    // Without this check, -pid_ would be 1 and the signal would go to process 1. It also lets stop
    // be called repeatedly with the same result.
    if (pid_ < 0) return status_;
    ::kill(-pid_, SIGTERM);
    auto deadline = std::chrono::steady_clock::now() + grace;
    while (std::chrono::steady_clock::now() < deadline) {
        int st = 0;
        if (::waitpid(pid_, &st, WNOHANG) == pid_) {
            status_ = st;
            ::kill(-pid_, SIGKILL);
            pid_ = -1;
            return status_;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds{10});
    }
    ::kill(-pid_, SIGKILL);
    ::waitpid(pid_, &status_, 0);
    pid_ = -1;
    // This is the raw waitpid status, not the exit code: on Linux a program that exits with 3
    // gives 768, and WEXITSTATUS turns that back into 3.
    return status_;
}

std::string Process::output() const { return read_file(log_); }

bool Process::wait_for_output(const std::string& text, std::chrono::milliseconds timeout) {
    auto deadline = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < deadline) {
        if (output().find(text) != std::string::npos) return true;
        // The program may have written the text between the check above and its end, so the output
        // is read once more.
        if (!running()) return output().find(text) != std::string::npos;
        std::this_thread::sleep_for(std::chrono::milliseconds{20});
    }
    return false;
}

// An absolute argument replaces the source root instead of being appended to it.
std::filesystem::path source_path(const std::string& relative) { return std::filesystem::path{VD_SOURCE_DIR} / relative; }

}  // namespace vd_testsupport
