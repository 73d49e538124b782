#include "vd_signal/host_info.hpp"

#include "vd_base/utf8.hpp"

#include "vd_net/address.hpp"
#include "vd_signal/exchange.hpp"

#include <fmt/format.h>


namespace vd_signal {

std::optional<vd_proto::HostInfo> read_host_info_response(std::string_view bytes) {
    const auto text = vd_base::utf8::lossy(bytes);
    const auto body = ok_body(text);
    if (!body) return std::nullopt;
    auto info = vd_proto::HostInfo::from_json(*body);
    if (!info || info->app != vd_proto::HostInfo::host_app) return std::nullopt;
    return std::move(*info);
}

std::optional<vd_proto::HostInfo> fetch_host_info(std::string_view address, std::chrono::nanoseconds timeout) {
    auto addresses = vd_net::resolve(address);
    if (!addresses || addresses->empty()) return std::nullopt;
    const auto request = fmt::format("GET /api/info HTTP/1.1\r\nHost: {}\r\nConnection: close\r\n\r\n", address);
    auto answer = exchange(addresses->front(), request, host_info_read_limit, timeout);
    if (!answer) return std::nullopt;
    return read_host_info_response(*answer);
}

}  // namespace vd_signal
