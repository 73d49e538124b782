/*
 * Fills a service table with closures that forward to this namespace's functions, all reading one
 * shared set of options.
 */
#include "vd_launcher/computers/services.hpp"

#include "vd_launcher/computers/address.hpp"
#include "vd_launcher/computers/list.hpp"
#include "vd_launcher/computers/wake.hpp"

namespace VornDesktop::computers {

void provide(Services& services, std::shared_ptr<const Options> options) {
    // Each closure holds its own shared_ptr, so the options live as long as any service that uses
    // them.
    services.list_computers = [options](bool tailscale) { return list(tailscale, *options).to_json(); };
    services.wake = [options](const std::string& ip) { return wake(ip, *options); };
    services.connect_target = [options](const std::string& address) { return connect_target(address, *options); };
    services.normalize_address = [options](const std::string& host, std::optional<std::uint16_t> port) {
        return normalize_address(host, port, options->dns);
    };
}

}  // namespace VornDesktop::computers
