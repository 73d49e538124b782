/*
 * Converts IP addresses and address-and-port pairs between text, raw bytes and the sockaddr
 * structures of the socket API. Both families share one byte array in network order, with a flag
 * telling which is held. Text must be numeric, since inet_pton looks up no names, and unreadable
 * input gives an empty optional.
 */
#include "vd_rtc/address.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <algorithm>
#include <charconv>
#include <cstring>

namespace vd_rtc {

IpAddress IpAddress::v4(std::uint8_t a, std::uint8_t b, std::uint8_t c, std::uint8_t d) {
    const std::uint8_t bytes[4] = {a, b, c, d};
    return v4(bytes);
}

IpAddress IpAddress::v4(const std::uint8_t* bytes) {
    IpAddress ip;
    std::copy_n(bytes, 4, ip.bytes_.begin());
    return ip;
}

IpAddress IpAddress::v6(const std::uint8_t* bytes) {
    IpAddress ip;
    ip.v6_ = true;
    std::copy_n(bytes, 16, ip.bytes_.begin());
    return ip;
}

std::optional<IpAddress> IpAddress::parse(std::string_view text) {
    // inet_pton needs a terminated string, which a string_view does not promise. This limit keeps
    // the copy inside the zeroed buffer with a zero left after it.
    if (text.empty() || text.size() > INET6_ADDRSTRLEN) return std::nullopt;
    char buffer[INET6_ADDRSTRLEN + 1] = {};
    std::copy(text.begin(), text.end(), buffer);
    std::uint8_t bytes[16];
    if (text.find(':') == std::string_view::npos) {
        if (inet_pton(AF_INET, buffer, bytes) == 1) return v4(bytes);
        return std::nullopt;
    }
    if (inet_pton(AF_INET6, buffer, bytes) == 1) return v6(bytes);
    return std::nullopt;
}

bool IpAddress::is_loopback() const {
    if (!v6_) return bytes_[0] == 127;
    static constexpr std::uint8_t loopback[16] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
    return std::equal(bytes_.begin(), bytes_.end(), loopback);
}

bool IpAddress::is_unspecified() const {
    return std::all_of(bytes_.begin(), bytes_.begin() + static_cast<std::ptrdiff_t>(size()), [](auto b) { return b == 0; });
}

std::string IpAddress::to_string() const {
    char buffer[INET6_ADDRSTRLEN] = {};
    inet_ntop(v6_ ? AF_INET6 : AF_INET, bytes_.data(), buffer, sizeof buffer);
    return buffer;
}

std::optional<SocketAddress> SocketAddress::parse(std::string_view text) {
    std::string_view host;
    std::string_view port;
    if (text.starts_with('[')) {
        // "[::1]:5000" has "]:" at index 4, which gives the host "::1" and the port "5000".
        auto close = text.find("]:");
        if (close == std::string_view::npos) return std::nullopt;
        host = text.substr(1, close - 1);
        port = text.substr(close + 2);
    } else {
        auto colon = text.rfind(':');
        // Without brackets a second colon is refused: "::1:5000" could be an address alone or an
        // address with a port.
        if (colon == std::string_view::npos || text.find(':') != colon) return std::nullopt;
        host = text.substr(0, colon);
        port = text.substr(colon + 1);
    }
    std::uint16_t number = 0;
    // from_chars reports 65536 as out of range and stops early on "80x", which the end check
    // catches. Port 0 passes.
    auto [end, ec] = std::from_chars(port.data(), port.data() + port.size(), number);
    if (ec != std::errc{} || end != port.data() + port.size() || port.empty()) return std::nullopt;
    auto ip = IpAddress::parse(host);
    if (!ip) return std::nullopt;
    return SocketAddress{*ip, number};
}

// The caller's storage must be as large as its family's structure. Copying it out avoids alignment
// and aliasing trouble.
std::optional<SocketAddress> SocketAddress::from_sockaddr(const sockaddr* addr) {
    if (addr->sa_family == AF_INET) {
        sockaddr_in in;
        std::memcpy(&in, addr, sizeof in);
        return SocketAddress{IpAddress::v4(reinterpret_cast<const std::uint8_t*>(&in.sin_addr)), ntohs(in.sin_port)};
    }
    if (addr->sa_family == AF_INET6) {
        sockaddr_in6 in6;
        std::memcpy(&in6, addr, sizeof in6);
        return SocketAddress{IpAddress::v6(reinterpret_cast<const std::uint8_t*>(&in6.sin6_addr)), ntohs(in6.sin6_port)};
    }
    return std::nullopt;
}

// Returns the length of the structure written, which socket calls expect beside the pointer.
unsigned SocketAddress::to_sockaddr(sockaddr_storage& out) const {
    std::memset(&out, 0, sizeof out);
    if (ip.is_v4()) {
        sockaddr_in in{};
        in.sin_family = AF_INET;
        in.sin_port = htons(port);
        std::memcpy(&in.sin_addr, ip.data(), 4);
        std::memcpy(&out, &in, sizeof in);
        return sizeof in;
    }
    sockaddr_in6 in6{};
    in6.sin6_family = AF_INET6;
    in6.sin6_port = htons(port);
    std::memcpy(&in6.sin6_addr, ip.data(), 16);
    std::memcpy(&out, &in6, sizeof in6);
    return sizeof in6;
}

std::string SocketAddress::to_string() const {
    // The brackets let parse read an IPv6 result back.
    if (ip.is_v6()) return "[" + ip.to_string() + "]:" + std::to_string(port);
    return ip.to_string() + ":" + std::to_string(port);
}

}  // namespace vd_rtc
