#pragma once
// The tailnet's bodies of the launcher's commands: `list_computers`,
// `wake_computer`, `tailscale_address`, and the address check of `connect`
// and VD_CONNECT.

#include "vd_launcher/computers/options.hpp"
#include "vd_launcher/services.hpp"

#include <memory>

namespace VornDesktop::computers {

// Fills those members of `services`; the commands share `options` across the pool's threads.
void provide(Services& services, std::shared_ptr<const Options> options);

}  // namespace VornDesktop::computers
