#include "vd_signal/host_info.hpp"

#include "vd_base/utf8.hpp"

#include "vd_net/tcp.hpp"

#include <fmt/format.h>

#include <array>
#include <cstdint>

namespace vd_signal {
namespace {

// Length of the Unicode white space character that starts `s` (0: none).
std::size_t space_at_start(std::string_view s) {
    if (s.empty()) return 0;
    auto c = static_cast<unsigned char>(s[0]);
    if (c == ' ' || (c >= 0x09 && c <= 0x0D)) return 1;
    auto is = [&](std::string_view seq) { return s.starts_with(seq) ? seq.size() : 0; };
    if (auto n = is("\xC2\x85") + is("\xC2\xA0") + is("\xE1\x9A\x80")) return n;
    if (s.size() >= 3 && c == 0xE2) {
        auto b1 = static_cast<unsigned char>(s[1]), b2 = static_cast<unsigned char>(s[2]);
        if (b1 == 0x80 && (b2 <= 0x8A || b2 == 0xA8 || b2 == 0xA9 || b2 == 0xAF)) return 3;  // U+2000-200A, 2028, 2029, 202F
        if (b1 == 0x81 && b2 == 0x9F) return 3;                                              // U+205F
    }
    return is("\xE3\x80\x80");  // U+3000
}

std::size_t space_at_end(std::string_view s) {
    for (std::size_t n = 1; n <= 3 && n <= s.size(); ++n) {
        auto tail = s.substr(s.size() - n);
        if (space_at_start(tail) == n) return n;
    }
    return 0;
}

std::string_view trim_unicode(std::string_view s) {
    while (auto n = space_at_start(s)) s.remove_prefix(n);
    while (auto n = space_at_end(s)) s.remove_suffix(n);
    return s;
}

}  // namespace

std::optional<vd_proto::HostInfo> read_host_info_response(std::string_view bytes) {
    auto text = vd_base::utf8::lossy(bytes);
    auto split = text.find("\r\n\r\n");
    if (split == std::string::npos) return std::nullopt;
    std::string_view head{text.data(), split};
    if (head.size() < 12 || !(head.starts_with("HTTP/1.1 200") || head.starts_with("HTTP/1.0 200"))) return std::nullopt;
    auto body = trim_unicode(std::string_view{text}.substr(split + 4));
    auto info = vd_proto::HostInfo::from_json(body);
    if (!info || info->app != vd_proto::HostInfo::host_app) return std::nullopt;
    return std::move(*info);
}

std::optional<vd_proto::HostInfo> fetch_host_info(std::string_view address, std::chrono::nanoseconds timeout) {
    auto addresses = vd_net::resolve(address);
    if (!addresses || addresses->empty()) return std::nullopt;
    auto tcp = vd_net::TcpStream::connect(addresses->front(), timeout);
    if (!tcp) return std::nullopt;
    if (!tcp->set_read_timeout(timeout) || !tcp->set_write_timeout(timeout)) return std::nullopt;
    auto request = fmt::format("GET /api/info HTTP/1.1\r\nHost: {}\r\nConnection: close\r\n\r\n", address);
    if (!tcp->write_all(vd_net::as_bytes(request))) return std::nullopt;

    std::string answer;
    std::array<std::byte, 16 * 1024> buf;
    while (answer.size() < host_info_read_limit) {
        auto room = std::min(buf.size(), host_info_read_limit - answer.size());
        auto n = tcp->read(std::span{buf}.first(room));
        if (!n) return std::nullopt;
        if (*n == 0) break;
        answer.append(reinterpret_cast<const char*>(buf.data()), *n);
    }
    return read_host_info_response(answer);
}

}  // namespace vd_signal
