#pragma once
// The stack's addresses are the network layer's plain values.

#include "vd_net/socket_address.hpp"

namespace vd_rtc {

using IpAddress = vd_net::IpAddress;
using SocketAddress = vd_net::SocketAddress;

}  // namespace vd_rtc
