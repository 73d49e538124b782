#pragma once
// IP and socket addresses as the stack passes them: plain values that compare,
// print and convert to and from the system's socket address records.

#include <array>
#include <compare>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

struct sockaddr;
struct sockaddr_storage;

namespace vd_rtc {

class IpAddress {
public:
    IpAddress() = default;
    static IpAddress v4(std::uint8_t a, std::uint8_t b, std::uint8_t c, std::uint8_t d);
    static IpAddress v4(const std::uint8_t* bytes);
    static IpAddress v6(const std::uint8_t* bytes);
    // Dotted IPv4 or textual IPv6 (no brackets, no zone); nothing for anything else.
    static std::optional<IpAddress> parse(std::string_view text);

    bool is_v4() const { return !v6_; }
    bool is_v6() const { return v6_; }
    bool is_loopback() const;
    bool is_unspecified() const;
    // 4 bytes for IPv4, 16 for IPv6.
    const std::uint8_t* data() const { return bytes_.data(); }
    std::size_t size() const { return v6_ ? 16 : 4; }
    std::string to_string() const;

    auto operator<=>(const IpAddress&) const = default;

private:
    bool v6_ = false;
    std::array<std::uint8_t, 16> bytes_{};
};

struct SocketAddress {
    IpAddress ip;
    std::uint16_t port = 0;

    // "1.2.3.4:5" or "[::1]:5".
    static std::optional<SocketAddress> parse(std::string_view text);
    static std::optional<SocketAddress> from_sockaddr(const sockaddr* addr);
    // Fills `out`, returns the length to pass to the socket call.
    unsigned to_sockaddr(sockaddr_storage& out) const;
    std::string to_string() const;

    auto operator<=>(const SocketAddress&) const = default;
};

}  // namespace vd_rtc
