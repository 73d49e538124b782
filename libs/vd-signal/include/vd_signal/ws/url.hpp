#pragma once
// The parts of a ws:// or wss:// URL that the opening handshake needs. Any
// scheme parses; the handshake refuses those it cannot speak.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

namespace vd_signal::ws {

struct Url {
    std::string text;                  // as given
    std::string scheme;                // lower case
    std::optional<std::string> host;   // without brackets; nothing for a URL without an authority
    bool host_is_ipv6 = false;
    std::optional<std::uint16_t> port; // as written
    std::string path;                  // "/" when the URL has none
    std::optional<std::string> query;  // after "?", without it

    // Host and port as the Host header carries them.
    std::string authority() const;
    // Path and query as the request line carries them.
    std::string target() const;

    // The error is the parser's text.
    static std::expected<Url, std::string> parse(std::string_view text);
};

}  // namespace vd_signal::ws
