#pragma once
// One row of "Your computers" and the reply of the list command, in the
// JSON form the launcher page reads ("isThisMac" is the key's name on every
// platform: it marks this computer's own row).

#include "vd_base/json.hpp"

#include <optional>
#include <string>
#include <type_traits>
#include <vector>

namespace VornDesktop::computers {

struct Computer {
    std::string name;
    std::string ip;
    std::string os;
    bool online = false;
    bool is_this_mac = false;
    bool runs_host = false;
    std::optional<std::string> host_name;
    std::string address;
    std::string status;
    bool asleep = false;
    bool can_wake = false;
    bool at_login_window = false;
    bool file_vault = false;

    bool operator==(const Computer&) const = default;
};

// Both keys are always written; "error" is null when the list is whole.
struct ComputerList {
    std::vector<Computer> computers;
    std::optional<std::string> error;

    std::string to_json() const;
    bool operator==(const ComputerList&) const = default;
};

constexpr auto json_record(std::type_identity<Computer>) {
    using namespace vd_base::json::fields;
    return vd_base::json::record(
        required("name", &Computer::name), required("ip", &Computer::ip), required("os", &Computer::os),
        required("online", &Computer::online), required("isThisMac", &Computer::is_this_mac),
        required("runsHost", &Computer::runs_host), nullable("hostName", &Computer::host_name),
        required("address", &Computer::address), required("status", &Computer::status),
        required("asleep", &Computer::asleep), required("canWake", &Computer::can_wake),
        required("atLoginWindow", &Computer::at_login_window), required("fileVault", &Computer::file_vault));
}

constexpr auto json_record(std::type_identity<ComputerList>) {
    using namespace vd_base::json::fields;
    return vd_base::json::record(required("computers", &ComputerList::computers),
                                 nullable("error", &ComputerList::error));
}

}  // namespace VornDesktop::computers
