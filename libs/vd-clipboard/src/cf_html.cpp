/*
 * Converts between plain HTML and the clipboard's offset-headed form. wrap puts markers around the
 * body's content, or builds a small page around a bare fragment, and computes the offsets from the
 * finished text. unwrap reads the offsets back, cuts that range from the data and takes off the
 * page if it is exactly the one wrap builds.
 */
#include "vd_clipboard/cf_html.hpp"

#include <vd_base/utf8.hpp>

#include <fmt/format.h>

#include <algorithm>
#include <charconv>
#include <cstdint>

namespace vd_clipboard::cf_html {

namespace {

constexpr std::string_view START_MARKER = "<!--StartFragment-->";
constexpr std::string_view END_MARKER = "<!--EndFragment-->";
constexpr std::string_view BARE_BEFORE = "<html><body><!--StartFragment-->";
constexpr std::string_view BARE_AFTER = "<!--EndFragment--></body></html>";
// Five lines of a key and a 10-digit number: the header's length never changes.
constexpr std::size_t HEADER_SIZE = 105;
// Other applications' headers are short; keys further in are not looked for.
constexpr std::size_t HEADER_SEARCH = 400;

// Changes ASCII letters only, byte for byte, so a position found in the lowered copy is the same
// position in the original.
std::string lowered(std::string_view s) {
    std::string out{s};
    for (auto& c : out) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return out;
}

std::string wrapped_html(std::string_view html) {
    const std::string lower = lowered(html);
    const auto body = lower.find("<body");
    const auto end = lower.rfind("</body");
    // The markers go inside the input's own body only when its opening tag ends before the last
    // closing tag starts; otherwise the whole input is treated as a fragment.
    if (body != std::string::npos && end != std::string::npos && body < end) {
        const auto close = lower.find('>', body);
        if (close != std::string::npos && close < end) {
            std::string out;
            out.reserve(html.size() + START_MARKER.size() + END_MARKER.size());
            out.append(html.substr(0, close + 1));
            out.append(START_MARKER);
            out.append(html.substr(close + 1, end - close - 1));
            out.append(END_MARKER);
            out.append(html.substr(end));
            return out;
        }
    }
    std::string out;
    out.reserve(html.size() + BARE_BEFORE.size() + BARE_AFTER.size());
    out.append(BARE_BEFORE);
    out.append(html);
    out.append(BARE_AFTER);
    return out;
}

// The minus sign belongs to the run so that -1 parses as a negative number, which offsets then
// refuses. A run such as 12-3, or a number too big for 64 bits, gives nothing.
std::optional<std::int64_t> number_after(std::string_view header, std::string_view key) {
    const auto at = header.find(key);
    if (at == std::string_view::npos) return std::nullopt;
    auto rest = header.substr(at + key.size());
    std::size_t n = 0;
    while (n < rest.size() && ((rest[n] >= '0' && rest[n] <= '9') || rest[n] == '-')) ++n;
    if (n == 0) return std::nullopt;
    std::int64_t value = 0;
    auto [end, ec] = std::from_chars(rest.data(), rest.data() + n, value);
    if (ec != std::errc{} || end != rest.data() + n) return std::nullopt;
    return value;
}

std::optional<std::pair<std::size_t, std::size_t>> offsets(std::string_view header, std::string_view start_key,
                                                           std::string_view end_key, std::size_t limit) {
    auto start = number_after(header, start_key);
    auto end = number_after(header, end_key);
    if (!start || !end || *start < 0 || *end < 0 || *start >= *end) return std::nullopt;
    if (static_cast<std::uint64_t>(*end) > limit) return std::nullopt;
    return std::pair{static_cast<std::size_t>(*start), static_cast<std::size_t>(*end)};
}

}  // namespace

std::string wrap(std::string_view html) {
    const std::string body = wrapped_html(html);
    // For the input hi the body is 66 bytes, so StartHTML is 105, EndHTML 171, StartFragment 105 +
    // 12 + 20 = 137 and EndFragment 139.
    const std::size_t start_fragment = HEADER_SIZE + body.find(START_MARKER) + START_MARKER.size();
    const std::size_t end_fragment = HEADER_SIZE + body.rfind(END_MARKER);
    std::string out = fmt::format(
        "Version:0.9\r\nStartHTML:{:010}\r\nEndHTML:{:010}\r\nStartFragment:{:010}\r\nEndFragment:{:010}\r\n",
        HEADER_SIZE, HEADER_SIZE + body.size(), start_fragment, end_fragment);
    out.append(body);
    return out;
}

std::optional<std::string> unwrap(std::string_view data) {
    // A NUL ends the data; without one, find gives npos and min picks the full size.
    const std::size_t n = std::min(data.find('\0'), data.size());
    const std::string header = vd_base::utf8::lossy(data.substr(0, std::min(n, HEADER_SEARCH)));
    if (header.size() < 8 || !header.starts_with("Version:")) return std::nullopt;
    auto range = offsets(header, "StartHTML:", "EndHTML:", n);
    if (!range) range = offsets(header, "StartFragment:", "EndFragment:", n);
    if (!range) return std::nullopt;
    std::string html = vd_base::utf8::lossy(data.substr(range->first, range->second - range->first));
    // An input that was itself a bare html and body pair around x looks the same as a wrapped x,
    // so it comes back as x alone. If its body tag had an attribute, the page and the markers
    // stay.
    if (html.size() >= BARE_BEFORE.size() + BARE_AFTER.size() && html.starts_with(BARE_BEFORE) &&
        html.ends_with(BARE_AFTER)) {
        html = html.substr(BARE_BEFORE.size(), html.size() - BARE_BEFORE.size() - BARE_AFTER.size());
    }
    return html;
}

}  // namespace vd_clipboard::cf_html
