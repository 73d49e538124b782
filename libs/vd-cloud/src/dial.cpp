#include "vd_cloud/dial.hpp"

#include "vd_cloud/cloud.hpp"

namespace vd_cloud::dial {

// The broker connection, its relay servers and the signature guard come with
// the dialling work; until then a cloud computer can't be reached.
std::expected<vd_signal::SignalConnection, vd_signal::SignalError> dial(const Cloud&, std::string_view,
                                                                        vd_signal::Duration) {
    return std::unexpected(vd_signal::SignalError::handshake("dialling a Vorn Cloud computer is not available yet"));
}

}  // namespace vd_cloud::dial
