/*
 * Finds the tailscale program and runs it to learn this machine's Tailscale IPv4 address. run
 * starts a tool with empty standard input, collects both output streams until they end and then
 * reaps the child; exit status 0 yields the standard output, anything else an error text with the
 * standard error in it. self_ipv4 builds on run and parses the first line it returns.
 */
#include "vd_session/tailscale.hpp"

#include "text.hpp"
#include "vd_base/utf8.hpp"

#include <fmt/format.h>

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>

extern char** environ;

namespace vd_session::tailscale {
namespace {

const std::filesystem::path linux_paths[] = {
    "/usr/local/bin/tailscale",
    "/home/linuxbrew/.linuxbrew/bin/tailscale",
    "/usr/bin/tailscale",
};

std::string join(const std::vector<std::string>& args) {
    std::string out;
    for (const auto& a : args) {
        if (!out.empty()) out += ' ';
        out += a;
    }
    return out;
}

// Closes whatever ends are still open when it goes out of scope, so the early returns of run
// release their descriptors too. -1 marks an end that is closed or was never opened.
struct Pipe {
    int fds[2] = {-1, -1};
    ~Pipe() {
        for (int fd : fds)
            if (fd >= 0) ::close(fd);
    }
    void close_end(int i) {
        if (fds[i] >= 0) ::close(fds[i]);
        fds[i] = -1;
    }
};

}  // namespace

std::span<const std::filesystem::path> install_paths() { return linux_paths; }

std::optional<std::filesystem::path> find_tailscale_cli(std::span<const std::filesystem::path> paths) {
    for (const auto& p : paths) {
        // With the error_code overload, a path that cannot be examined counts as no match instead
        // of throwing.
        std::error_code ec;
        if (std::filesystem::is_regular_file(p, ec)) return p;
    }
    return std::nullopt;
}

std::expected<std::string, std::string> run(const std::filesystem::path& tool, const std::vector<std::string>& args) {
    Pipe out, err;
    if (::pipe2(out.fds, O_CLOEXEC) != 0 || ::pipe2(err.fds, O_CLOEXEC) != 0)
        return std::unexpected(fmt::format("tailscale: {}", std::strerror(errno)));

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    // The copy made by dup2 lacks the close-on-exec flag, so the tool keeps its standard output
    // while the original pipe ends close at exec.
    posix_spawn_file_actions_adddup2(&actions, out.fds[1], STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&actions, err.fds[1], STDERR_FILENO);

    std::string program = tool.string();
    std::vector<char*> argv;
    argv.push_back(program.data());
    // argv needs writable char pointers, hence the copies. They must not change before the spawn,
    // since argv points into them.
    std::vector<std::string> copies = args;
    for (auto& a : copies) argv.push_back(a.data());
    argv.push_back(nullptr);

    pid_t pid = -1;
    const int rc = ::posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    // posix_spawn returns the error number itself, so errno is not consulted here.
    if (rc != 0) return std::unexpected(fmt::format("tailscale: {}", std::strerror(rc)));
    // The parent has to drop its write ends: while one is open, read never reports the end of the
    // stream and the loop below would not finish.
    out.close_end(1);
    err.close_end(1);

    // Both pipes are drained together, so a tool that fills one while we
    // wait on the other cannot stall.
    std::string stdout_bytes, stderr_bytes;
    std::array<char, 4096> buf;
    pollfd fds[2] = {{out.fds[0], POLLIN, 0}, {err.fds[0], POLLIN, 0}};
    std::string* sinks[2] = {&stdout_bytes, &stderr_bytes};
    int open_count = 2;
    while (open_count > 0) {
        if (::poll(fds, 2, -1) < 0) {
            if (errno == EINTR) continue;
            break;
        }
        for (int i = 0; i < 2; ++i) {
            if (fds[i].fd < 0 || fds[i].revents == 0) continue;
            const ssize_t n = ::read(fds[i].fd, buf.data(), buf.size());
            if (n > 0) {
                sinks[i]->append(buf.data(), static_cast<std::size_t>(n));
            } else if (n == 0 || errno != EINTR) {
                // poll skips negative descriptors, so this retires the stream. Only the copy in
                // fds changes; the Pipe still closes the real descriptor.
                fds[i].fd = -1;
                --open_count;
            }
        }
    }

    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
        return std::unexpected(fmt::format("tailscale {} failed: {}", join(args),
                                           text::trim(vd_base::utf8::lossy(stderr_bytes))));
    return stdout_bytes;
}

std::expected<vd_net::IpAddress, std::string> self_ipv4(const std::filesystem::path& tool) {
    auto out = run(tool, {"ip", "-4"});
    if (!out) return std::unexpected(out.error());
    const std::string decoded = vd_base::utf8::lossy(*out);
    std::string_view line = decoded;
    // Without a newline find gives npos and substr keeps the whole text, so output with no line
    // end works too.
    line = line.substr(0, line.find('\n'));
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    const auto candidate = text::trim(line);
    if (!candidate.empty())
        if (auto ip = vd_net::IpAddress::parse(candidate)) return *ip;
    return std::unexpected("tailscale has no IPv4 address; is it connected?");
}

}  // namespace vd_session::tailscale
