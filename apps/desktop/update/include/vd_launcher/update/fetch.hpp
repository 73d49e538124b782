#pragma once
// The updater's HTTP agent (libcurl): HTTPS only, also after redirects (up to
// ten); a status is an answer the caller checks; time-outs for the
// connection, the response head and the body on a clock passed in; the body
// read into memory up to a limit and never allocated ahead of it.

#include "vd_launcher/update/feed.hpp"

#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>

namespace VornDesktop::updater {

struct HttpAgent {
    std::chrono::milliseconds connect_timeout{30'000};
    std::chrono::milliseconds head_timeout{30'000};
    std::chrono::milliseconds body_timeout{600'000};
    std::chrono::milliseconds continue_timeout{1'000};
    // Trusted in place of the system's roots when set (PEM): a test's CA.
    std::optional<std::string> ca_pem;
    std::function<std::chrono::steady_clock::time_point()> now = [] { return std::chrono::steady_clock::now(); };
};

// What `update_client` makes afresh for every check and every install.
struct UpdateClient {
    std::string feed_url;
    std::string user_agent;
    HttpAgent agent;
    std::int64_t build = 0;
    PublicKey public_key{};
};

struct FetchError {
    enum class Kind { Status, TooLarge, Other };
    Kind kind;
    long status = 0;   // Status
    std::string text;  // Other: the client's text
};

// GET `url`: the body of a 200 answer of at most `limit` bytes.
std::expected<std::string, FetchError> fetch_update_feed(const UpdateClient& client, const std::string& url,
                                                         std::uint64_t limit);

}  // namespace VornDesktop::updater
