#include "vd_signal/exchange.hpp"

#include "vd_base/utf8.hpp"
#include "vd_net/socket_options.hpp"
#include "vd_net/tcp.hpp"

#include <poll.h>

#include <array>

namespace vd_signal {

std::expected<std::string, vd_net::Error> exchange(const vd_net::SocketAddress& to, std::string_view request,
                                                   std::size_t max_bytes, std::chrono::nanoseconds limit) {
    using Clock = std::chrono::steady_clock;
    const auto deadline = Clock::now() + limit;
    const auto timed_out = [] { return vd_net::Error{vd_net::ErrorKind::TimedOut, ETIMEDOUT, "no answer in time"}; };
    const auto left = [&] { return std::chrono::nanoseconds{deadline - Clock::now()}; };

    auto tcp = vd_net::TcpStream::connect(to, limit);
    if (!tcp) return std::unexpected(tcp.error());
    // The request is a few hundred bytes: one write into an empty socket buffer.
    if (left() <= std::chrono::nanoseconds::zero()) return std::unexpected(timed_out());
    if (auto r = tcp->set_write_timeout(left()); !r) return std::unexpected(r.error());
    if (auto r = tcp->write_all(vd_net::as_bytes(request)); !r) return std::unexpected(r.error());

    std::string answer;
    std::array<std::byte, 16 * 1024> buf;
    while (answer.size() < max_bytes) {
        const auto wait = left();
        if (wait <= std::chrono::nanoseconds::zero()) return std::unexpected(timed_out());
        auto ready = vd_net::wait_fd(tcp->fd(), POLLIN, wait);
        if (!ready) return std::unexpected(ready.error());
        if (!*ready) return std::unexpected(timed_out());
        const auto room = std::min(buf.size(), max_bytes - answer.size());
        auto n = tcp->read(std::span{buf}.first(room));
        if (!n) return std::unexpected(n.error());
        if (*n == 0) break;
        answer.append(reinterpret_cast<const char*>(buf.data()), *n);
    }
    return answer;
}

std::optional<std::string_view> ok_body(std::string_view text) {
    const auto split = text.find("\r\n\r\n");
    if (split == std::string_view::npos) return std::nullopt;
    const auto head = text.substr(0, split);
    if (head.size() < 12 || !(head.starts_with("HTTP/1.1 200") || head.starts_with("HTTP/1.0 200"))) return std::nullopt;
    return vd_base::utf8::trim(text.substr(split + 4));
}

}  // namespace vd_signal
