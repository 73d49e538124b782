/*
 * Signs a user in through the browser: it listens on a loopback port, opens the service's launch
 * page and waits for the browser to come back with a code. sign_in_with_browser runs the steps,
 * open_browser starts the opener in a process of its own, and accept_redirect reads one connection
 * and either yields a code or ignores it. A process-wide counter ties it together: a sign-in goes
 * on only while the counter still has the value it took at the start, so a newer one ends it.
 */
#include "vd_cloud/oauth.hpp"

#include "vd_cloud/api.hpp"

#include <fmt/format.h>

#include <array>
#include <cstdlib>
#include <vector>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

extern char** environ;

using namespace std::chrono_literals;

namespace vd_cloud::oauth {
namespace {

constexpr std::string_view kListenFailed = "Could not listen for browser sign-in.";
constexpr std::size_t kHeadLimit = 16384;
constexpr std::size_t kHeaderLimit = 64;
constexpr auto kRedirectTime = 2s;
// How long a started browser opener is watched for an early failure; some
// desktops keep it running until the browser ends, so it is never waited for.
constexpr int kOpenerWatchMs = 3000;

constexpr std::string_view kAnswerPage =
    "HTTP/1.1 200 OK\r\n"
    "Content-Type: text/html; charset=utf-8\r\n"
    "Cache-Control: no-store\r\n"
    "Content-Security-Policy: default-src 'none'; frame-ancestors 'none'\r\n"
    "Referrer-Policy: no-referrer\r\n"
    "Connection: close\r\n"
    "\r\n"
    "<!doctype html><html lang=en><title>Vorn Cloud</title><main><h1>Return to Vorn Desktop</h1><p>Check the app to "
    "finish signing in. You can close this tab.</p></main></html>";
// Changing the page's length breaks the build until this number is changed with it.
static_assert(kAnswerPage.size() == 373);

// The views point into the buffer given to parse_head, so a Head is valid only while that buffer
// lives and isn't resized.
struct Head {
    std::string_view method;
    std::string_view target;
    std::vector<Header> headers;
};

// Incomplete asks for more bytes and a new parse from the start; Bad is final.
enum class Parse { Done, Incomplete, Bad };

bool token_char(char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
           std::string_view{"!#$%&'*+-.^_`|~"}.find(c) != std::string_view::npos;
}

// An HTTP/1.x request head: a request line and at most 64 header lines, each
// ended by CR LF, then an empty line.
Parse parse_head(std::string_view text, Head& head) {
    auto end = text.find("\r\n\r\n");
    if (end == std::string_view::npos) {
        // A head that can no longer be well formed needn't be waited for.
        return text.find('\0') != std::string_view::npos ? Parse::Bad : Parse::Incomplete;
    }
    // The last line keeps its CR LF, so each search for a line end below finds one. For "GET /
    // HTTP/1.1", CR LF, "Host: a" and the empty line, end is 23 and rest is 25 bytes long; with no
    // headers, rest is empty after the request line.
    std::string_view rest = text.substr(0, end + 2);
    auto line_end = rest.find("\r\n");
    auto line = rest.substr(0, line_end);
    rest.remove_prefix(line_end + 2);
    auto sp1 = line.find(' ');
    auto sp2 = line.rfind(' ');
    // One space alone makes both searches meet (sp1 == sp2), which means that the target or the
    // version is missing.
    if (sp1 == std::string_view::npos || sp1 == sp2 || sp1 == 0) return Parse::Bad;
    head.method = line.substr(0, sp1);
    head.target = line.substr(sp1 + 1, sp2 - sp1 - 1);
    auto version = line.substr(sp2 + 1);
    // As sp2 is the last space, a third space falls inside the target and is refused there. The
    // size is tested before version[7] is read: "HTTP/1." and one digit make 8.
    if (!std::ranges::all_of(head.method, token_char) || head.target.empty() ||
        head.target.find(' ') != std::string_view::npos || !version.starts_with("HTTP/1.") || version.size() != 8 ||
        version[7] < '0' || version[7] > '9')
        return Parse::Bad;
    head.headers.clear();
    while (!rest.empty()) {
        line_end = rest.find("\r\n");
        line = rest.substr(0, line_end);
        rest.remove_prefix(line_end + 2);
        auto colon = line.find(':');
        if (colon == std::string_view::npos || colon == 0) return Parse::Bad;
        auto name = line.substr(0, colon);
        // This also refuses a space before the colon and a continuation line that starts with a
        // space, so a header has just one reading.
        if (!std::ranges::all_of(name, token_char)) return Parse::Bad;
        auto value = line.substr(colon + 1);
        while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) value.remove_prefix(1);
        while (!value.empty() && (value.back() == ' ' || value.back() == '\t')) value.remove_suffix(1);
        for (char c : value)
            if ((static_cast<unsigned char>(c) < 0x20 && c != '\t') || c == 0x7F) return Parse::Bad;
        // Tested before adding: the 64th header is kept and a 65th makes the head bad.
        if (head.headers.size() == kHeaderLimit) return Parse::Bad;
        head.headers.push_back({name, value});
    }
    return Parse::Done;
}

bool host_name(std::string_view name) {
    if (name.size() != 4) return false;
    // Setting bit 0x20 turns an upper-case letter into its lower-case one, 'H' (0x48) into 'h'
    // (0x68), so "Host" and "HOST" both match.
    for (std::size_t i = 0; i < 4; ++i)
        if ((name[i] | 0x20) != "host"[i]) return false;
    return true;
}

}  // namespace

// Adding to this counter cancels the sign-in under way, which notices at its next check.
std::atomic<std::uint64_t>& generation() {
    static std::atomic<std::uint64_t> counter{0};
    return counter;
}

std::optional<std::string> check_not_cancelled(std::uint64_t mine) {
    if (generation().load() != mine) return std::string{"Sign-in cancelled."};
    return std::nullopt;
}

// Besides fixing the length, this leaves no character that would need escaping in a URL path, so
// an accepted text can be joined to an address as it is.
bool is_valid_code(std::string_view text) {
    return text.size() == 43 && std::ranges::all_of(text, [](char c) {
               return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
                      c == '_';
           });
}

// Starting at `from` lets the caller look for a second Host header after the first; the end
// iterator means none.
std::span<const Header>::iterator find_header(std::span<const Header> headers, std::span<const Header>::iterator from) {
    return std::find_if(from, headers.end(), [](const Header& h) { return host_name(h.name); });
}

std::string listener_host(std::uint16_t port) { return fmt::format("127.0.0.1:{}", port); }

// Nothing is returned for whatever isn't the expected redirect, and the caller then goes on
// listening, so a stray connection can't end the sign-in.
std::optional<std::string> accept_redirect(vd_net::TcpStream& connection, std::string_view expected_host) {
    if (!connection.set_nonblocking(false)) return std::nullopt;
    // One time limit covers the whole head. Each read gets only what is left of it, so a client
    // sending a byte at a time can't hold the listener longer.
    const auto until = std::chrono::steady_clock::now() + kRedirectTime;
    std::string buffer(kHeadLimit, '\0');
    std::size_t used = 0;
    Head head;
    for (;;) {
        auto left = until - std::chrono::steady_clock::now();
        if (left <= 0s) return std::nullopt;
        if (!connection.set_read_timeout(std::chrono::duration_cast<vd_net::Duration>(left))) return std::nullopt;
        // A full buffer without the end of a head is given up here; a read into the empty rest
        // could bring nothing more.
        if (used == buffer.size()) return std::nullopt;
        auto n = connection.read(std::as_writable_bytes(std::span{buffer}.subspan(used)));
        if (!n || *n == 0) return std::nullopt;
        used += *n;
        auto parsed = parse_head(std::string_view{buffer}.substr(0, used), head);
        if (parsed == Parse::Bad) return std::nullopt;
        if (parsed == Parse::Done) break;
    }
    if (head.method != "GET") return std::nullopt;
    std::span<const Header> headers{head.headers};
    // Exactly one Host header must be there and match address and port to the letter. A page that
    // reached this port under another host name sends that name, and gets no answer.
    auto host = find_header(headers, headers.begin());
    if (host == headers.end() || host->value != expected_host) return std::nullopt;
    if (find_header(headers, std::next(host)) != headers.end()) return std::nullopt;
    constexpr std::string_view prefix = "/oauth/";
    if (!head.target.starts_with(prefix)) return std::nullopt;
    auto code = head.target.substr(prefix.size());
    if (!is_valid_code(code)) return std::nullopt;
    // The code is copied because its view points into the local buffer. Results of the answer page
    // are ignored: the code is already here, even if the browser has closed the connection.
    std::string result{code};
    (void)connection.set_write_timeout(1s);
    (void)connection.write_all(vd_net::as_bytes(kAnswerPage));
    return result;
}

std::expected<void, std::string> open_browser(const std::string& address) {
    std::string program = "xdg-open";
    if (const char* test = std::getenv("VD_OPEN_PROGRAM"); test != nullptr && *test != '\0') program = test;
    // Everything the children need is made before the fork: after it, this
    // process's other threads may hold locks that the child can never take.
    std::vector<std::string> argv_text{program, address};
    // The pointers lead into argv_text, which must stay unchanged until the spawn; the null ends
    // the list.
    std::vector<char*> argv{argv_text[0].data(), argv_text[1].data(), nullptr};
    posix_spawn_file_actions_t files;
    posix_spawnattr_t attributes;
    if (posix_spawn_file_actions_init(&files) != 0) return std::unexpected(std::string{"Could not open your browser."});
    if (posix_spawnattr_init(&attributes) != 0) {
        posix_spawn_file_actions_destroy(&files);
        return std::unexpected(std::string{"Could not open your browser."});
    }
    // The browser it starts may outlive us: it holds none of our descriptors, output included.
    posix_spawn_file_actions_addopen(&files, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&files, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&files, 2, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addclosefrom_np(&files, 3);
    sigset_t none, defaults;
    sigemptyset(&none);
    sigemptyset(&defaults);
    sigaddset(&defaults, SIGPIPE);
    // A blocked or ignored signal would be inherited by the opener, so it starts with nothing
    // blocked and with SIGPIPE at its default.
    posix_spawnattr_setsigmask(&attributes, &none);
    posix_spawnattr_setsigdefault(&attributes, &defaults);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_USEVFORK);

    // A go-between in a session of its own starts the opener, watches it for
    // a few seconds and ends: the opener lives on without us waiting for it,
    // and leaves no child of ours behind.
    pid_t between = ::fork();
    if (between == 0) {
        ::setsid();
        pid_t opener = -1;
        // The go-between leaves through _exit throughout, so it doesn't run the exit handlers or
        // flush the output buffers it copied from this process.
        if (::posix_spawnp(&opener, argv[0], &files, &attributes, argv.data(), environ) != 0) ::_exit(1);
        // 3000 ms in steps of 50 ms makes 60 looks. An opener that ends in that time reports by
        // its exit status; one still running afterwards counts as started.
        for (int waited = 0; waited < kOpenerWatchMs; waited += 50) {
            int status = 0;
            pid_t r = ::waitpid(opener, &status, WNOHANG);
            if (r == opener) ::_exit(WIFEXITED(status) && WEXITSTATUS(status) == 0 ? 0 : 1);
            if (r < 0) ::_exit(1);
            struct timespec pause{0, 50'000'000};
            ::nanosleep(&pause, nullptr);
        }
        ::_exit(0);
    }
    // The child works on its own copies, so the parent can free these at once, also when the fork
    // failed.
    posix_spawn_file_actions_destroy(&files);
    posix_spawnattr_destroy(&attributes);
    if (between < 0) return std::unexpected(std::string{"Could not open your browser."});
    int status = 0;
    // Waits for the go-between, so this call can take about three seconds; a signal restarts the
    // wait.
    while (::waitpid(between, &status, 0) < 0 && errno == EINTR) {
    }
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return std::unexpected(std::string{"Could not open your browser."});
    return {};
}

std::expected<OAuthGrant, std::string> sign_in_with_browser(Provider provider, const std::optional<std::string>& invite,
                                                            const Waiting& waiting) {
    api::Client client{api::DEFAULT_SERVER.server(), std::nullopt};
    // With the counter at 4, this sign-in becomes 5; the next one makes it 6, and the checks below
    // then stop this one.
    const std::uint64_t mine = generation().fetch_add(1) + 1;
    // Port 0 lets the system pick a free port, which is read back below. Listening comes first
    // because the service is told the port and the browser may return as soon as it is opened.
    auto listener = vd_net::TcpListener::bind(vd_net::SocketAddress::loopback_v4(0));
    if (!listener) return std::unexpected(std::string{kListenFailed});
    auto local = listener->local_addr();
    if (!local) return std::unexpected(std::string{kListenFailed});
    auto launch = client.oauth_start(provider, local->port(), invite);
    if (!launch) return std::unexpected(launch.error().display());
    // The ticket is about to become part of the address, so its form is checked before the browser
    // sees it.
    if (!is_valid_code(launch->ticket) || !is_valid_code(launch->verifier))
        return std::unexpected(std::string{"Invalid response from Vorn Cloud."});
    // The request may have taken a while; a sign-in cancelled meanwhile shouldn't open a browser
    // any more.
    if (auto cancelled = check_not_cancelled(mine)) return std::unexpected(std::move(*cancelled));
    if (!waiting.open(client.server() + "/v1/oauth/launch/" + launch->ticket))
        return std::unexpected(std::string{"Could not open your browser."});

    // The time starts once the browser is open, and runs on the caller's clock.
    const auto deadline = waiting.now() + waiting.deadline;
    const auto expected_host = listener_host(local->port());
    for (;;) {
        if (waiting.now() >= deadline) return std::unexpected(std::string{"Browser sign-in timed out. Please try again."});
        if (auto cancelled = check_not_cancelled(mine)) return std::unexpected(std::move(*cancelled));
        // accept only polls, so the deadline and a cancellation are looked at about every 100 ms
        // while nobody connects.
        auto connection = listener->accept(0ms);
        if (!connection) {
            if (!connection.error().timed_out() && !connection.error().would_block())
                return std::unexpected(std::string{kListenFailed});
            waiting.sleep(100ms);
            continue;
        }
        auto code = accept_redirect(*connection, expected_host);
        if (!code) continue;
        // Reading the redirect can take up to two seconds, so cancellation is checked once more
        // before the code is handed out.
        if (auto cancelled = check_not_cancelled(mine)) return std::unexpected(std::move(*cancelled));
        // The verifier comes from the service's first answer and never went into the browser's
        // address; the caller gets it together with the code.
        return OAuthGrant{std::move(*code), launch->verifier};
    }
}

}  // namespace vd_cloud::oauth
