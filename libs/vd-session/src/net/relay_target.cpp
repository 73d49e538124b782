#include "vd_session/net/relay_target.hpp"

#include "vd_net/address.hpp"

namespace vd_session::net {
std::optional<RelayTarget> relay_target(std::string_view url) {
    const auto colon = url.find(':');
    if (colon == std::string_view::npos) return std::nullopt;
    const auto scheme = url.substr(0, colon);
    auto rest = url.substr(colon + 1);
    const auto q = rest.find('?');
    const auto host = rest.substr(0, q);
    const auto query = q == std::string_view::npos ? std::string_view{} : rest.substr(q + 1);

    RelayTarget t;
    std::string_view default_port;
    if (scheme == "turn") {
        if (query.empty() || query == "transport=udp")
            t.transport = RelayTransport::Udp;
        else if (query == "transport=tcp")
            t.transport = RelayTransport::Tcp;
        else
            return std::nullopt;
        default_port = "3478";
    } else if (scheme == "turns") {
        if (!query.empty() && query != "transport=tcp") return std::nullopt;
        t.transport = RelayTransport::Tls;
        default_port = "5349";
    } else {
        return std::nullopt;
    }
    if (host.empty() || host.find_first_of("#/@") != std::string_view::npos) return std::nullopt;

    const auto last = host.rfind(':');
    const bool has_port = !host.ends_with(']') && last != std::string_view::npos && last != 0 &&
                          vd_net::split_host_port(host).has_value();
    t.target = has_port ? std::string{host} : fmt::format("{}:{}", host, default_port);
    return t;
}

std::vector<RelayTarget> relay_targets(const std::vector<IceServer>& servers) {
    std::vector<RelayTarget> out;
    for (const auto& server : servers) {
        for (const auto& url : server.urls) {
            if (auto t = relay_target(url)) {
                t->server = &server;
                out.push_back(std::move(*t));
            }
        }
    }
    return out;
}

}  // namespace vd_session::net
