#pragma once
// The TURN client's address values and the network layer's, for code that
// holds sockets of the one and a client of the other.

#include "vd_turn/address.hpp"

#include "vd_net/address.hpp"

namespace vd_turn {

inline vd_net::SocketAddress to_net(const SocketAddress& a) {
    sockaddr_storage ss;
    auto len = a.to_sockaddr(ss);
    return *vd_net::SocketAddress::from_raw(reinterpret_cast<const sockaddr*>(&ss), len);
}

inline SocketAddress from_net(const vd_net::SocketAddress& a) {
    return SocketAddress::from_sockaddr(a.raw(), a.raw_len()).value_or(SocketAddress{});
}

}  // namespace vd_turn
