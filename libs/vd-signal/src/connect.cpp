#include "connect_stream.hpp"

#include "vd_signal/connection.hpp"
#include "vd_signal/relay.hpp"

#include <fmt/format.h>

namespace vd_signal {
namespace detail {

std::expected<vd_net::TcpStream, SignalError> open_tcp(std::string_view address, Duration timeout) {
    auto addresses = vd_net::resolve(address);
    if (!addresses) return std::unexpected(SignalError::io(addresses.error().text));
    if (addresses->empty()) return std::unexpected(SignalError::io(fmt::format("no address for {}", address)));
    auto tcp = vd_net::TcpStream::connect_first(*addresses, timeout);
    if (!tcp) return std::unexpected(SignalError::io(tcp.error().text));
    if (auto r = tcp->set_read_timeout(timeout); !r) return std::unexpected(SignalError::io(r.error().text));
    if (auto r = tcp->set_write_timeout(timeout); !r) return std::unexpected(SignalError::io(r.error().text));
    return std::move(*tcp);
}

std::expected<SignalConnection, SignalError> finish(ws::Client client) {
    // A host whose TCP window stalls must not freeze the session thread in a
    // write: past this the connection counts as lost. The read time-out stays
    // until a receive changes it.
    if (auto r = client.stream().tcp().set_write_timeout(write_timeout); !r)
        return std::unexpected(SignalError::io(r.error().text));
    return SignalConnection::create(std::move(client));
}

}  // namespace detail

std::expected<SignalConnection, SignalError> connect(std::string_view address, std::string_view query, Duration timeout) {
    if (is_cloud_address(address)) {
        // The slot's lock is held only to take the reference; the dial runs outside it.
        auto connector = cloud_connector();
        if (!connector) return std::unexpected(SignalError::refused("Vorn Cloud is off or signed out on this computer"));
        return connector->dial(address.substr(8), timeout);
    }
    auto tcp = detail::open_tcp(address, timeout);
    if (!tcp) return std::unexpected(tcp.error());
    auto url_text = query.empty() ? fmt::format("ws://{}/ws", address) : fmt::format("ws://{}/ws?{}", address, query);
    auto url = ws::Url::parse(url_text);
    if (!url) return std::unexpected(SignalError::handshake(url.error()));
    ws::Request request{*url};
    // The host sees the address as the user gave it.
    if (auto h = request.set_header("Host", address); !h) return std::unexpected(SignalError::handshake(h.error()));
    auto client = ws::handshake(std::move(*tcp), request);
    if (!client) return std::unexpected(SignalError::handshake(client.error().text));
    return detail::finish(std::move(*client));
}

}  // namespace vd_signal
