#pragma once
// The checks every typed or given address passes before it is saved or
// connected to: on the tailnet, with one port, in one normal form (so the
// page can tell whether it is saved already). Each gives the address or a
// sentence for the page.

#include "vd_launcher/computers/options.hpp"

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

namespace VornDesktop::computers {

// The body of `tailscale_address`; `port_field` is the dialog's Port field when it holds a number.
std::expected<std::string, std::string> normalize_address(std::string_view text, std::optional<std::uint16_t> port_field,
                                                          const vd_tailscale::MagicDns& dns = {});

// For `connect` and VD_CONNECT: a "vdcloud:" address passes unchanged while
// the cloud client is there; everything else is normalised.
std::expected<std::string, std::string> connect_target(std::string_view text, const Options& options);

}  // namespace VornDesktop::computers
