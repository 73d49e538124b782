#include "vd_signal/relay.hpp"

#include "connect_stream.hpp"

#include "vd_base/utf8.hpp"

#include "vd_proto/host.hpp"

#include <fmt/format.h>

#include <mutex>

namespace vd_signal {
namespace {

struct Slot {
    std::mutex mutex;
    std::shared_ptr<CloudConnector> connector;
};

Slot& slot() {
    static Slot s;
    return s;
}

}  // namespace

void set_cloud_connector(std::shared_ptr<CloudConnector> connector) {
    std::shared_ptr<CloudConnector> old;
    {
        std::lock_guard lock{slot().mutex};
        old = std::exchange(slot().connector, std::move(connector));
    }
    // `old` is released here, outside the lock; a dial still running keeps its own reference.
}

std::shared_ptr<CloudConnector> cloud_connector() {
    std::lock_guard lock{slot().mutex};
    return slot().connector;
}

bool is_cloud_address(std::string_view address) { return address.starts_with("vdcloud:"); }

std::string relay_address(const ws::Url& url) {
    std::uint16_t port = url.port.value_or(url.scheme == "wss" ? 443 : 80);
    auto host = url.host.value_or("");
    if (host.find(':') != std::string::npos) return fmt::format("[{}]:{}", host, port);
    return fmt::format("{}:{}", host, port);
}

SignalError relay_failure(std::uint16_t status, const std::optional<std::string>& body, std::string_view path) {
    auto api = vd_proto::ApiError::from_json(vd_base::utf8::lossy(body.value_or("")));
    if (status == 401 || status == 403) return SignalError::refused(api ? api->error : fmt::format("HTTP {}", status));
    if ((status == 404 || status == 409) && path != "/v1/agent" && api) return SignalError::refused(api->error);
    return SignalError::handshake(
        fmt::format("HTTP {} {}", status, api ? api->error : std::string{"Vorn Cloud is temporarily unavailable"}));
}

std::expected<SignalConnection, SignalError> connect_relay(std::string_view url_text, const HeaderList& headers,
                                                           Duration timeout, const vd_net::TlsOptions& tls) {
    auto url = ws::Url::parse(url_text);
    if (!url) return std::unexpected(SignalError::handshake(url.error()));
    ws::Request request{*url};
    for (const auto& [name, value] : headers)
        if (auto h = request.set_header(name, value); !h) return std::unexpected(SignalError::handshake(h.error()));
    if (!url->host) return std::unexpected(SignalError::handshake(fmt::format("no host in {}", url_text)));
    const auto& host = *url->host;
    auto tcp = detail::open_tcp(relay_address(*url), timeout);
    if (!tcp) return std::unexpected(tcp.error());
    std::optional<vd_net::Stream> stream;
    if (url->scheme == "wss") {
        auto secure = vd_net::TlsStream::connect(std::move(*tcp), host, tls);
        if (!secure) return std::unexpected(SignalError::handshake(secure.error().text));
        stream.emplace(std::move(*secure));
    } else {
        stream.emplace(std::move(*tcp));
    }

    auto client = ws::handshake(std::move(*stream), request);
    if (!client) {
        auto& e = client.error();
        if (e.kind == ws::HandshakeError::Kind::Http && e.response)
            return std::unexpected(relay_failure(e.response->status, e.response->body, url->path));
        return std::unexpected(SignalError::handshake(e.text));
    }
    return detail::finish(std::move(*client));
}

}  // namespace vd_signal
