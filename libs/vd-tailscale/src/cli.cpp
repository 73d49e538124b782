/*
 * Starts the Tailscale command line tool as a child process, collects both of its output streams
 * within a time limit, and turns the result into text, JSON, nodes or an address. Everything goes
 * through run(): run_json() parses what it returns, status() hands that document to parse_nodes(),
 * and self_ipv4() reads the first line. A Child owns the process from spawn() on, so an early
 * return still kills and reaps it. Failures come back as sentences beginning with "tailscale".
 */
#include "vd_tailscale/cli.hpp"

#include "vd_base/child.hpp"
#include "vd_base/json_reader.hpp"
#include "vd_base/utf8.hpp"
#include "vd_net/fd.hpp"

#include <fmt/format.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <utility>

namespace vd_tailscale {
namespace {

using Clock = std::chrono::steady_clock;

// Order matters: find_tailscale_cli() returns the first entry that is a file, so with this list
// /usr/local/bin wins over /usr/bin.
const std::filesystem::path linux_paths[] = {
    "/usr/local/bin/tailscale",
    "/home/linuxbrew/.linuxbrew/bin/tailscale",
    "/usr/bin/tailscale",
    "/usr/sbin/tailscale",
};

// What is kept of each stream; the rest is read and dropped so the tool never
// stalls on a full pipe. A status beyond this is cut and then reads as bad JSON.
constexpr std::size_t stdout_cap = 16 * 1024 * 1024;
constexpr std::size_t stderr_cap = 64 * 1024;

// For messages only: nothing is quoted, so {"status", "--json"} reads as "status --json".
std::string join(const std::vector<std::string>& args) {
    std::string out;
    for (const auto& a : args) {
        if (!out.empty()) out += ' ';
        out += a;
    }
    return out;
}

// Whole seconds print as seconds, anything else as milliseconds rounded down: 10 s gives "10 s",
// 1500 ms gives "1500 ms".
std::string limit_text(std::chrono::nanoseconds limit) {
    using namespace std::chrono;
    if (limit % seconds{1} == nanoseconds::zero()) return fmt::format("{} s", duration_cast<seconds>(limit).count());
    return fmt::format("{} ms", duration_cast<milliseconds>(limit).count());
}

using vd_net::Fd;

struct Pipe {
    Fd read, write;
    static std::optional<Pipe> open() {
        int fds[2];
        // Close-on-exec keeps these descriptors out of other programs the process starts; a stray
        // copy of a write end would hold back the end of file that run() waits for.
        if (::pipe2(fds, O_CLOEXEC) != 0) return std::nullopt;
        return Pipe{Fd{fds[0]}, Fd{fds[1]}};
    }
};

// The tool in a process group of its own, so that ending it ends whatever it started.
struct Child {
    // -1 means no process is held, as in a moved-from Child.
    pid_t pid = -1;
    Fd exited;  // a pidfd: readable once the tool has exited
    // Once waited for, the pid may be given to another process, so nothing may signal it after
    // this is true.
    bool reaped = false;
    int status = 0;

    Child() = default;
    // The source gives up its pid; otherwise its destructor would kill the tool that was just
    // handed over.
    Child(Child&& o) noexcept
        : pid(std::exchange(o.pid, -1)), exited(std::move(o.exited)), reaped(o.reaped), status(o.status) {}
    // A memberwise assignment would overwrite a live pid and leave that tool running and unreaped.
    Child& operator=(Child&&) = delete;
    ~Child() { end(); }
    // Also works after the tool has exited but isn't reaped: the pid is still reserved, and the
    // signal reaches whatever is left in its group. After reap() it does nothing. The pid check
    // matters because kill() with 0 would signal the caller's own group.
    void end() {
        if (pid <= 0 || reaped) return;
        ::kill(-pid, SIGKILL);
        reap();
    }
    void reap() {
        status = vd_base::wait_child(pid);
        reaped = true;
    }
};

// The error is an errno value. The caller still holds its copies of both write ends afterwards and
// has to close them.
std::expected<Child, int> spawn(const std::filesystem::path& tool, const std::vector<std::string>& args, Pipe& out,
                                Pipe& err) {
    std::vector<std::string> argv{tool.string()};
    argv.insert(argv.end(), args.begin(), args.end());
    auto pid = vd_base::spawn_child(argv, {out.write.get(), err.write.get(), true});
    if (!pid) return std::unexpected(pid.error());
    Child child;
    child.pid = *pid;
    // The tool may have exited already, but it isn't reaped, so the pid still names it and the
    // pidfd is readable at once. If the call fails, the -1 tells run() to go by the pipes alone.
    child.exited = Fd{static_cast<int>(::syscall(SYS_pidfd_open, child.pid, 0))};
    return child;
}

}  // namespace

std::span<const std::filesystem::path> install_paths() { return linux_paths; }

// Symbolic links are followed but returned as given. A path that can't be examined counts as
// absent, and execute permission is not looked at.
std::optional<std::filesystem::path> find_tailscale_cli(std::span<const std::filesystem::path> paths) {
    for (const auto& p : paths) {
        std::error_code ec;
        if (std::filesystem::is_regular_file(p, ec)) return p;
    }
    return std::nullopt;
}

std::expected<std::string, std::string> run(const std::filesystem::path& tool, const std::vector<std::string>& args,
                                            std::chrono::nanoseconds limit) {
    const auto deadline = Clock::now() + limit;
    auto out = Pipe::open();
    auto err = Pipe::open();
    if (!out || !err) return std::unexpected(fmt::format("tailscale: {}", std::strerror(errno)));
    auto child = spawn(tool, args, *out, *err);
    if (!child) return std::unexpected(fmt::format("tailscale: {}", std::strerror(child.error())));
    // While this process holds a write end, the read ends never report end of file and the loop
    // below would run to its limit.
    out->write.reset();
    err->write.reset();

    // Both streams and the exit are awaited together, so a tool that fills
    // one pipe while we wait on the other cannot stall, and one that leaves
    // a child holding the pipes is still seen to exit.
    std::string stdout_bytes, stderr_bytes;
    std::array<char, 16 * 1024> buf;
    struct Stream {
        Fd* fd;
        std::string* sink;
        std::size_t cap;
    } streams[2] = {{&out->read, &stdout_bytes, stdout_cap}, {&err->read, &stderr_bytes, stderr_cap}};
    bool exited = child->exited.get() < 0;  // without a pidfd the pipes' end stands for the exit
    for (;;) {
        // Both are needed: a tool that has exited while its own child still holds a pipe keeps the
        // loop going until that pipe closes or the limit ends the whole group.
        const bool open = streams[0].fd->get() >= 0 || streams[1].fd->get() >= 0;
        if (!open && exited) break;
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        // Checked on each round before polling, so a tool that keeps printing can't extend its
        // time.
        if (left.count() <= 0) {
            child->end();
            return std::unexpected(fmt::format("tailscale {} failed: no answer within {}", join(args), limit_text(limit)));
        }
        // poll() skips negative descriptors and reports no events for them. Closed streams drop
        // out this way, and so does a pidfd already seen, which would otherwise stay readable and
        // make the loop spin.
        pollfd fds[3] = {{streams[0].fd->get(), POLLIN, 0},
                         {streams[1].fd->get(), POLLIN, 0},
                         {exited ? -1 : child->exited.get(), POLLIN, 0}};
        // The added millisecond makes up for the rounding down of `left`, and the cap keeps the
        // value within int; a longer limit just takes more rounds.
        const int n = ::poll(fds, 3, static_cast<int>(std::min<std::int64_t>(left.count() + 1, 60'000)));
        if (n < 0) {
            if (errno == EINTR) continue;
            child->end();
            return std::unexpected(fmt::format("tailscale: {}", std::strerror(errno)));
        }
        if (fds[2].revents != 0) exited = true;
        for (int i = 0; i < 2; ++i) {
            // A hang-up without data also counts as an event; the read then returns 0 and closes
            // the stream.
            if (fds[i].fd < 0 || fds[i].revents == 0) continue;
            const ssize_t got = ::read(fds[i].fd, buf.data(), buf.size());
            if (got > 0) {
                auto& s = streams[i];
                // With 65530 bytes of stderr held and 16384 read, 6 are kept; once the cap is
                // reached, 0.
                const auto keep = std::min(static_cast<std::size_t>(got), s.cap - std::min(s.cap, s.sink->size()));
                s.sink->append(buf.data(), keep);
            } else if (got == 0 || errno != EINTR) {
                streams[i].fd->reset();
            }
        }
    }
    child->reap();
    // Death by a signal counts as failure too, and whatever stderr held until then becomes the
    // detail.
    if (!WIFEXITED(child->status) || WEXITSTATUS(child->status) != 0)
        return std::unexpected(fmt::format("tailscale {} failed: {}", join(args),
                                           vd_base::utf8::trim(vd_base::utf8::lossy(stderr_bytes))));
    return stdout_bytes;
}

std::expected<vd_base::json::Value, std::string> run_json(const std::filesystem::path& tool,
                                                          const std::vector<std::string>& args,
                                                          std::chrono::nanoseconds limit) {
    auto out = run(tool, args, limit);
    if (!out) return std::unexpected(std::move(out.error()));
    auto doc = vd_base::json::parse(*out);
    if (!doc) return std::unexpected(fmt::format("tailscale {} returned bad JSON: {}", join(args), doc.error().text()));
    return std::move(*doc);
}

// A valid document without readable nodes is an empty list, not an error.
std::expected<std::vector<TailscaleNode>, std::string> status(const std::filesystem::path& tool,
                                                              std::chrono::nanoseconds limit) {
    auto doc = run_json(tool, {"status", "--json"}, limit);
    if (!doc) return std::unexpected(std::move(doc.error()));
    return parse_nodes(*doc);
}

std::expected<vd_net::IpAddress, std::string> self_ipv4(const std::filesystem::path& tool,
                                                        std::chrono::nanoseconds limit) {
    auto out = run(tool, {"ip", "-4"}, limit);
    if (!out) return std::unexpected(std::move(out.error()));
    const std::string decoded = vd_base::utf8::lossy(*out);
    std::string_view line = decoded;
    // Without a newline find() gives npos and the whole output is the line.
    line = line.substr(0, line.find('\n'));
    if (line.ends_with('\r')) line.remove_suffix(1);
    const auto candidate = vd_base::utf8::trim(line);
    if (auto ip = vd_net::IpAddress::parse(candidate)) return *ip;
    return std::unexpected("tailscale has no IPv4 address; is it connected?");
}

}  // namespace vd_tailscale
