#pragma once
// One HTTP exchange over libcurl: the cloud API's transport. Statuses are
// answers, redirects are not followed, the body is capped, and every failure
// is a text that names no secret.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace vd_cloud::http {

struct Request {
    bool post = false;
    std::string url;
    std::vector<std::pair<std::string, std::string>> headers;
    std::optional<std::string_view> body;
    std::chrono::milliseconds timeout{15'000};
    std::size_t max_body = 0;
    const std::optional<std::string>* extra_root_pem = nullptr;
};

struct Response {
    std::uint16_t status = 0;
    std::string body;
};

// The response, or the transport's description of the failure.
std::expected<Response, std::string> exchange(const Request& request);

// True when `value` may go into a header: no CR, LF or other control character
// (a tab is allowed), so no header can be smuggled in.
bool header_value_ok(std::string_view value);

}  // namespace vd_cloud::http
