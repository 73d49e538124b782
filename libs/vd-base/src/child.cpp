/*
 * Starts child processes in two ways and collects how they ended. One way looks a program up by
 * name through posix_spawnp; the other forks and executes an open descriptor in a new session,
 * with a pipe that tells the parent whether the exec worked. Either way the child gets default
 * signal handling, an empty signal mask and /dev/null as its input. A caller that receives a pid
 * has to pass it to `wait_child`, or the ended child stays a zombie.
 */
#include "vd_base/child.hpp"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <climits>

extern char** environ;

namespace vd_base {

std::expected<pid_t, int> spawn_child(const std::vector<std::string>& argv, const ChildOptions& options) {
    if (argv.empty()) return std::unexpected(EINVAL);
    std::vector<char*> args;
    // The pointers lead into the strings of `argv`, which must stay unchanged until the exec.
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    if (options.stdout_fd >= 0) posix_spawn_file_actions_adddup2(&actions, options.stdout_fd, STDOUT_FILENO);
    if (options.stderr_fd >= 0) posix_spawn_file_actions_adddup2(&actions, options.stderr_fd, STDERR_FILENO);
    // File actions run in the order they were added: closing comes last, since the descriptors
    // copied above are themselves usually higher than stderr.
    posix_spawn_file_actions_addclosefrom_np(&actions, STDERR_FILENO + 1);
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    sigset_t all, none;
    sigfillset(&all);
    sigemptyset(&none);
    // An exec keeps ignored signals ignored and blocked ones blocked, so both are reset here.
    posix_spawnattr_setsigdefault(&attr, &all);
    posix_spawnattr_setsigmask(&attr, &none);
    short flags = POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK;
    if (options.own_group) {
        // Group 0 stands for the child's own pid: a signal sent to -pid then reaches the whole
        // group.
        posix_spawnattr_setpgroup(&attr, 0);
        flags |= POSIX_SPAWN_SETPGROUP;
    }
    posix_spawnattr_setflags(&attr, flags);

    pid_t pid = -1;
    // The error is the return value, not errno.
    const int rc = ::posix_spawnp(&pid, args[0], &actions, &attr, args.data(), environ);
    posix_spawnattr_destroy(&attr);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) return std::unexpected(rc);
    return pid;
}

namespace {

// In the forked child only what is safe between fork and exec in a process
// with threads: system calls, no allocation, no locks.
[[noreturn]] void child_fail(int pipe_w) {
    // Saved first, because the write may change errno.
    const int err = errno;
    ssize_t ignored = ::write(pipe_w, &err, sizeof err);
    (void)ignored;
    ::_exit(127);
}

[[noreturn]] void exec_in_child(int program, char* const* args, int pipe_w) {
    // SIGKILL and SIGSTOP refuse this, which does no harm.
    for (int sig = 1; sig < NSIG; ++sig) ::signal(sig, SIG_DFL);
    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    if (::setsid() < 0) child_fail(pipe_w);
    const int null = ::open("/dev/null", O_RDONLY);
    if (null < 0) child_fail(pipe_w);
    // When the parent had stdin closed, open returns 0 itself, and closing that would undo the
    // work.
    if (null != STDIN_FILENO) {
        if (::dup2(null, STDIN_FILENO) < 0) child_fail(pipe_w);
        ::close(null);
    }
    // Every other descriptor ends at the exec, the pipe and the program's
    // own included: the kernel has read the program by then.
    if (::close_range(STDERR_FILENO + 1, ~0U, CLOSE_RANGE_CLOEXEC) < 0) {
        for (int fd = STDERR_FILENO + 1; fd < 65536; ++fd) ::fcntl(fd, F_SETFD, FD_CLOEXEC);
    }
    ::fexecve(program, args, environ);
    child_fail(pipe_w);
}

}  // namespace

std::expected<pid_t, int> spawn_child_from_fd(int program, const std::vector<std::string>& argv) {
    if (argv.empty() || program < 0) return std::unexpected(EINVAL);
    // Built before the fork, because the child may not allocate.
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);

    int pipe_fds[2];
    // Close-on-exec makes a successful exec close the child's write end, which the parent reads as
    // end of file.
    if (::pipe2(pipe_fds, O_CLOEXEC) < 0) return std::unexpected(errno);
    const pid_t pid = ::fork();
    if (pid < 0) {
        const int err = errno;
        ::close(pipe_fds[0]);
        ::close(pipe_fds[1]);
        return std::unexpected(err);
    }
    if (pid == 0) {
        ::close(pipe_fds[0]);
        exec_in_child(program, args.data(), pipe_fds[1]);
    }
    ::close(pipe_fds[1]);
    // The parent's own write end had to be closed first, or the read would never see the end.
    int child_errno = 0;
    ssize_t n;
    do {
        n = ::read(pipe_fds[0], &child_errno, sizeof child_errno);
    } while (n < 0 && errno == EINTR);
    ::close(pipe_fds[0]);
    // A whole errno means failure; 0 bytes mean that the exec went through.
    if (n == static_cast<ssize_t>(sizeof child_errno)) {
        // The child ended without running the program: reap it now.
        wait_child(pid);
        return std::unexpected(child_errno);
    }
    return pid;
}

int wait_child(pid_t pid) {
    int status = 0;
    // A signal only interrupts the wait. Other errors, such as a pid already reaped, give -1;
    // otherwise the result is the raw status, to be taken apart with WIFEXITED and its kin.
    while (::waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR) return -1;
    }
    return status;
}

}  // namespace vd_base
