#pragma once
// The hooks for computers of the cloud account, without a dependency on the
// cloud client: one process-wide slot for the connector that `connect` hands
// "vdcloud:" addresses to, and the relay connection the connector dials.

#include "vd_signal/connection.hpp"

#include "vd_net/tls.hpp"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace vd_signal {

// Registered by the cloud client while an account is signed in. It may run
// on several threads at once, and stays alive while it runs even when it is
// replaced meanwhile.
class CloudConnector {
public:
    virtual ~CloudConnector() = default;
    virtual std::expected<SignalConnection, SignalError> dial(std::string_view device_id, Duration timeout) = 0;
};

// Replaces (and releases) the registered connector; nothing unregisters it.
void set_cloud_connector(std::shared_ptr<CloudConnector> connector);
std::shared_ptr<CloudConnector> cloud_connector();

// True exactly when `address` starts with the 8 bytes "vdcloud:".
bool is_cloud_address(std::string_view address);

using HeaderList = std::vector<std::pair<std::string, std::string>>;

// A signalling connection to the cloud relay at `url` (ws:// or wss://), with
// extra request headers applied in order (a later one replaces an earlier one
// of the same name). The relay's refusals become the errors of `relay_failure`.
// `tls` is for tests that run a relay with a CA of their own.
std::expected<SignalConnection, SignalError> connect_relay(std::string_view url, const HeaderList& headers,
                                                           Duration timeout, const vd_net::TlsOptions& tls = {});

// The "host:port" that `connect_relay` dials for `url`: the URL's port, else
// 443 for "wss" and 80 for anything else; an IPv6 host in brackets.
std::string relay_address(const ws::Url& url);

// The error for a relay that answered the upgrade with `status` and `body`
// (nothing: no body), for a request to `path`.
SignalError relay_failure(std::uint16_t status, const std::optional<std::string>& body, std::string_view path);

}  // namespace vd_signal
