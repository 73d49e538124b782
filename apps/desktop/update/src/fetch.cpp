/*
 * Fetches one https address into memory with libcurl, for the small feed as well as for the
 * installer. fetch_update_feed sets up a handle and a Transfer, and curl calls on_header, on_body
 * and on_progress on the same thread while curl_easy_perform runs. The callbacks share the
 * Transfer: the header callback moves the deadline from one phase to the next, the body callback
 * enforces status and size, and the progress callback ends a transfer that is past its deadline.
 * What they recorded then decides which FetchError the caller gets.
 */
#include "vd_launcher/update/fetch.hpp"

#include <curl/curl.h>

#include <fmt/format.h>

#include <memory>
#include <mutex>

namespace VornDesktop::updater {
namespace {

using Clock = std::chrono::steady_clock;

// Fetches can begin on different threads, and curl's global set-up must run once before the first
// handle is made.
void global_init() {
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// One transfer's state, seen by curl's callbacks.
struct Transfer {
    CURL* easy = nullptr;
    const HttpAgent* agent = nullptr;
    // The most bytes the body may hold; exactly this many are still accepted.
    std::uint64_t limit = 0;
    std::string body;
    long status = 0;  // set when a final status refused the body
    bool too_large = false;
    bool connected = false;
    // Tells on_progress which of the two time limits ran out.
    bool in_body = false;
    // Moved forward as the transfer passes from connecting to the head and then to the body.
    Clock::time_point deadline;
    // Not empty once on_progress has ended the transfer; holds the text for the caller.
    std::string timed_out;
};

// curl hands over one complete header line per call, without a terminating zero. Returning
// anything but the full length would make curl abort.
std::size_t on_header(char* data, std::size_t size, std::size_t count, void* user) {
    auto* t = static_cast<Transfer*>(user);
    const std::string_view line{data, size * count};
    const auto now = t->agent->now();
    if (line.starts_with("HTTP/")) {
        t->connected = true;
        // A new response (after a redirect or an interim one): its head again.
        t->in_body = false;
        t->deadline = now + t->agent->head_timeout;
    } else if (line == "\r\n" || line == "\n") {
        long code = 0;
        curl_easy_getinfo(t->easy, CURLINFO_RESPONSE_CODE, &code);
        // An interim 1xx answer also ends with an empty line, but the real head is still to come,
        // so the head's deadline stays. After a redirect's head the body phase starts too, until
        // the next "HTTP/" line sets it back.
        if (code >= 200) {
            t->in_body = true;
            t->deadline = now + t->agent->body_timeout;
        }
    }
    return size * count;
}

std::size_t on_body(char* data, std::size_t size, std::size_t count, void* user) {
    auto* t = static_cast<Transfer*>(user);
    const std::size_t n = size * count;
    long code = 0;
    curl_easy_getinfo(t->easy, CURLINFO_RESPONSE_CODE, &code);
    if (code != 200) {
        // The caller only needs the status: the body is not read.
        t->status = code;
        return CURL_WRITEFUNC_ERROR;
    }
    // The body never grows past the limit, so this subtraction can't wrap, whereas adding n to the
    // size first could. With a limit of 10 and 8 bytes held, a piece of 3 is refused whole.
    if (n > t->limit - t->body.size()) {
        t->too_large = true;
        return CURL_WRITEFUNC_ERROR;
    }
    t->body.append(data, n);
    return n;
}

// Called at least once a second while the transfer runs, also when nothing arrives.
int on_progress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
    auto* t = static_cast<Transfer*>(user);
    const auto now = t->agent->now();
    if (!t->connected) {
        // Connected (TLS done): the response head's time starts.
        curl_off_t at = 0;
        // The time stays 0 until the TLS handshake is done. Restarting the deadline here keeps
        // connection time left over from being added to the head's.
        if (curl_easy_getinfo(t->easy, CURLINFO_APPCONNECT_TIME_T, &at) == CURLE_OK && at > 0) {
            t->connected = true;
            t->deadline = now + t->agent->head_timeout;
        }
    }
    if (now < t->deadline) return 0;
    t->timed_out = t->in_body ? fmt::format("the body took longer than {} s", t->agent->body_timeout.count() / 1000)
                              : fmt::format("no response within {} s", t->agent->head_timeout.count() / 1000);
    // Anything but 0 makes curl stop, and curl_easy_perform then returns an error.
    return 1;
}

}  // namespace

std::expected<std::string, FetchError> fetch_update_feed(const UpdateClient& client, const std::string& url,
                                                         std::uint64_t limit) {
    using K = FetchError::Kind;
    global_init();
    std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> easy{curl_easy_init(), &curl_easy_cleanup};
    if (!easy) return std::unexpected(FetchError{K::Other, 0, "the HTTP client could not start"});
    CURL* h = easy.get();
    // curl doesn't copy this list, so it has to live until the transfer is over.
    std::unique_ptr<curl_slist, decltype(&curl_slist_free_all)> headers{
        curl_slist_append(nullptr, "Cache-Control: no-cache"), &curl_slist_free_all};
    if (!headers) return std::unexpected(FetchError{K::Other, 0, "out of memory"});

    const HttpAgent& agent = client.agent;
    Transfer t;
    t.easy = h;
    t.agent = &agent;
    t.limit = limit;
    // Until the first response head: the connection's time and the head's.
    t.deadline = agent.now() + agent.connect_timeout + agent.head_timeout;

    char error[CURL_ERROR_SIZE] = {};
    curl_easy_setopt(h, CURLOPT_ERRORBUFFER, error);
    curl_easy_setopt(h, CURLOPT_URL, url.c_str());
    // Set for the first address and, on the next line, for redirects, so a redirect to plain http
    // fails.
    curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "https");
    curl_easy_setopt(h, CURLOPT_REDIR_PROTOCOLS_STR, "https");
    curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(h, CURLOPT_MAXREDIRS, 10L);
    // Keeps curl from using signals for its timeouts, which doesn't go together with several
    // threads.
    curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(h, CURLOPT_USERAGENT, client.user_agent.c_str());
    curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers.get());
    curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(agent.connect_timeout.count()));
    curl_easy_setopt(h, CURLOPT_EXPECT_100_TIMEOUT_MS, static_cast<long>(agent.continue_timeout.count()));
    curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, &on_header);
    curl_easy_setopt(h, CURLOPT_HEADERDATA, &t);
    curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, &on_body);
    curl_easy_setopt(h, CURLOPT_WRITEDATA, &t);
    // Progress calls are off by default; without this line on_progress would not run and the
    // deadlines would have no effect.
    curl_easy_setopt(h, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(h, CURLOPT_XFERINFOFUNCTION, &on_progress);
    curl_easy_setopt(h, CURLOPT_XFERINFODATA, &t);
    curl_blob ca{};
    if (agent.ca_pem) {
        ca.data = const_cast<char*>(agent.ca_pem->data());
        ca.len = agent.ca_pem->size();
        // curl takes a copy, so the const_cast above only satisfies the field's type and the text
        // isn't written to.
        ca.flags = CURL_BLOB_COPY;
        curl_easy_setopt(h, CURLOPT_CAINFO_BLOB, &ca);
    }

    const CURLcode rc = curl_easy_perform(h);
    // Each refusal by a callback also reaches curl as a general write or abort error, so the
    // recorded causes are looked at before rc; otherwise a 404 would be reported as a failed
    // write.
    if (t.status != 0) return std::unexpected(FetchError{K::Status, t.status, {}});
    if (t.too_large) return std::unexpected(FetchError{K::TooLarge, 0, {}});
    if (!t.timed_out.empty()) return std::unexpected(FetchError{K::Other, 0, t.timed_out});
    if (rc != CURLE_OK) {
        std::string text = error[0] != '\0' ? std::string{error} : std::string{curl_easy_strerror(rc)};
        return std::unexpected(FetchError{K::Other, 0, std::move(text)});
    }
    long code = 0;
    curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &code);
    // A status whose answer had no body to refuse.
    if (code != 200) return std::unexpected(FetchError{K::Status, code, {}});
    // A member isn't moved on return by itself; without std::move a whole installer would be
    // copied.
    return std::move(t.body);
}

}  // namespace VornDesktop::updater
