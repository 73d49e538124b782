#pragma once
// What the computer list, waking and the address check ask of the cloud
// account. The cloud half of the launcher implements it; without one the
// cloud counts as off or signed out.

#include "vd_launcher/computers/computer.hpp"

#include <expected>
#include <string>
#include <string_view>
#include <vector>

namespace VornDesktop::computers {

class CloudAccount {
public:
    virtual ~CloudAccount() = default;
    // Whether a cloud client is open (opening it on first use, which also
    // registers the connector for "vdcloud:" addresses).
    virtual bool available() = 0;
    // The account's computers as rows, or the reply's error text as shown
    // ("Vorn Cloud: ..."). Signed out: an empty list.
    virtual std::expected<std::vector<Computer>, std::string> computers() = 0;
    // Wakes a cloud device: the service's answer, or an error sentence.
    virtual std::expected<std::string, std::string> wake(std::string_view device_id) = 0;
};

}  // namespace VornDesktop::computers
