#pragma once
// Signing a device in through the user's web browser: the service issues a
// one-time launch ticket, the browser opens its launch page, and the service
// sends the browser back to a listener on loopback with a one-time code. This
// side never sees a password and never talks to the account providers.

#include "vd_cloud/records.hpp"

#include "vd_net/tcp.hpp"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <thread>

namespace vd_cloud::oauth {

// Each browser sign-in takes the counter after adding one; a sign-in whose
// number is no longer the counter is cancelled.
std::atomic<std::uint64_t>& generation();

// Nothing, or "Sign-in cancelled.".
std::optional<std::string> check_not_cancelled(std::uint64_t mine);

// 43 characters of A-Z, a-z, 0-9, "-" and "_".
bool is_valid_code(std::string_view text);

struct Header {
    std::string_view name;
    std::string_view value;
};
// The first header from `from` on whose name is "host" in any case; `end` when none.
std::span<const Header>::iterator find_header(std::span<const Header> headers, std::span<const Header>::iterator from);

// "127.0.0.1:" and the listener's port.
std::string listener_host(std::uint16_t port);

// The system's default handler for `address`: "xdg-open", or the program
// VD_OPEN_PROGRAM names, started without a shell in a session of its
// own and never waited for beyond a short look that it did not fail at once.
std::expected<void, std::string> open_browser(const std::string& address);

// What the wait runs on; tests pass their own.
struct Waiting {
    std::function<std::chrono::steady_clock::time_point()> now = [] { return std::chrono::steady_clock::now(); };
    std::function<void(std::chrono::milliseconds)> sleep = [](std::chrono::milliseconds d) {
        std::this_thread::sleep_for(d);
    };
    std::function<std::expected<void, std::string>(const std::string& address)> open = open_browser;
    std::chrono::seconds deadline{300};
};

// The code of one acceptable redirect on `connection`, with the answer page
// written; nothing for anything else, with nothing written.
std::optional<std::string> accept_redirect(vd_net::TcpStream& connection, std::string_view expected_host);

// The grant to redeem, or the sentence for the user.
std::expected<OAuthGrant, std::string> sign_in_with_browser(Provider provider, const std::optional<std::string>& invite,
                                                            const Waiting& waiting = {});

}  // namespace vd_cloud::oauth
