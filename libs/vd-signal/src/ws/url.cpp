/*
 * Splits a WebSocket URL into scheme, host, port, path and query, and joins them again for a
 * request. parse cuts the text from left to right and stops at the first error, which it returns
 * as a sentence; authority and target then build their strings from the stored parts alone.
 */
#include "vd_signal/ws/url.hpp"

#include "vd_net/address.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cctype>
#include <charconv>

namespace vd_signal::ws {
namespace {

bool scheme_char(char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '+' || c == '-' || c == '.'; }

// Characters a host name may hold here: letters, digits and the few
// punctuation marks names use; anything else (spaces, "@", "/", controls) is refused.
bool host_char(char c) {
    return std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '.' || c == '_' || c == '~' ||
           static_cast<unsigned char>(c) >= 0x80;
}

// Refuses spaces, control characters and DEL; bytes from 0x80 up pass.
bool visible(std::string_view s) {
    return std::all_of(s.begin(), s.end(), [](char c) { return static_cast<unsigned char>(c) > 0x20 && c != 0x7F; });
}

}  // namespace

// Restores the brackets that parse strips from an IPv6 host. A port given in the URL is kept, even
// one that is the scheme's default.
std::string Url::authority() const {
    auto h = host_is_ipv6 ? fmt::format("[{}]", host.value_or("")) : host.value_or("");
    if (port) h += fmt::format(":{}", *port);
    return h;
}

std::string Url::target() const { return query ? fmt::format("{}?{}", path, *query) : path; }

std::expected<Url, std::string> Url::parse(std::string_view text) {
    Url u;
    u.text = std::string{text};
    auto colon = text.find(':');
    if (colon == std::string_view::npos || colon == 0 || !std::isalpha(static_cast<unsigned char>(text[0])))
        return std::unexpected("relative URL without a base");
    auto scheme = text.substr(0, colon);
    if (!std::all_of(scheme.begin(), scheme.end(), scheme_char)) return std::unexpected("relative URL without a base");
    for (char c : scheme) u.scheme += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    auto rest = text.substr(colon + 1);
    if (!visible(rest)) return std::unexpected("invalid character in URL");
    // The fragment is never sent.
    if (auto hash = rest.find('#'); hash != std::string_view::npos) rest = rest.substr(0, hash);

    if (rest.starts_with("//")) {
        rest.remove_prefix(2);
        auto end = rest.find_first_of("/?");
        auto auth = rest.substr(0, end);
        rest = end == std::string_view::npos ? std::string_view{} : rest.substr(end);
        if (auth.find('@') != std::string_view::npos) return std::unexpected("user information is not supported in a WebSocket URL");
        std::string_view host_text = auth, port_text;
        bool has_port = false;
        if (auth.starts_with('[')) {
            auto close = auth.find(']');
            if (close == std::string_view::npos) return std::unexpected("invalid IPv6 address");
            host_text = auth.substr(1, close - 1);
            auto after = auth.substr(close + 1);
            if (!after.empty()) {
                if (after[0] != ':') return std::unexpected("invalid IPv6 address");
                port_text = after.substr(1);
                has_port = true;
            }
            if (!vd_net::SocketAddress::from_ip(host_text, 0) || host_text.find(':') == std::string_view::npos)
                return std::unexpected("invalid IPv6 address");
            // The last colon splits off the port. An IPv6 address without brackets leaves a colon
            // in the host, which host_char then refuses.
            u.host_is_ipv6 = true;
        } else if (auto c = auth.rfind(':'); c != std::string_view::npos) {
            host_text = auth.substr(0, c);
            port_text = auth.substr(c + 1);
            has_port = true;
        }
        if (host_text.empty()) return std::unexpected("empty host");
        if (!u.host_is_ipv6 && !std::all_of(host_text.begin(), host_text.end(), host_char))
            return std::unexpected("invalid domain character");
        // "h:" counts as having no port. from_chars reports 65536 as out of range, and the end
        // check catches "80x".
        if (has_port && !port_text.empty()) {
            std::uint16_t port = 0;
            auto [p, ec] = std::from_chars(port_text.data(), port_text.data() + port_text.size(), port);
            if (ec != std::errc{} || p != port_text.data() + port_text.size()) return std::unexpected("invalid port number");
            u.port = port;
        }
        std::string host;
        for (char c : host_text) host += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        u.host = host;
    }
    auto q = rest.find('?');
    u.path = std::string{rest.substr(0, q)};
    // An empty query stays distinct from none: "/ws?" keeps its question mark in target.
    if (q != std::string_view::npos) u.query = std::string{rest.substr(q + 1)};
    if (u.path.empty()) u.path.push_back('/');
    return u;
}

}  // namespace vd_signal::ws
