#pragma once
// Dialling a computer of the account through the cloud broker: the
// connector's one operation.

#include "vd_signal/connection.hpp"

#include <expected>
#include <string_view>

namespace vd_cloud {
class Cloud;
}

namespace vd_cloud::dial {

std::expected<vd_signal::SignalConnection, vd_signal::SignalError> dial(const Cloud& cloud, std::string_view device_id,
                                                                        vd_signal::Duration timeout);

}  // namespace vd_cloud::dial
