#pragma once
// One ICE candidate in its SDP attribute form ("candidate:..."), read and
// written as RFC 8839 has it. The stack pairs only UDP candidates of component
// 1 with an IP address; the reader keeps the others so that the caller sees
// what the host sent.

#include "vd_net/socket_address.hpp"

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace vd_rtc {

enum class CandidateKind { Host, ServerReflexive, PeerReflexive, Relayed };

std::string_view candidate_kind_name(CandidateKind kind);  // "host", "srflx", "prflx", "relay"

struct Candidate {
    std::string foundation;
    std::uint32_t component = 1;
    std::string transport;  // as written ("udp", "UDP", "tcp")
    std::uint32_t priority = 0;
    std::string address;  // an IP address, or a host name (".local" for mDNS)
    std::uint16_t port = 0;
    CandidateKind kind = CandidateKind::Host;
    std::optional<vd_net::SocketAddress> related;
    // Everything after the related address ("tcptype", "generation", "ufrag"...), kept in order.
    std::vector<std::pair<std::string, std::string>> extensions;

    // With or without a leading "a=".
    static std::expected<Candidate, std::string> parse(std::string_view text);
    // "candidate:..." without "a=".
    std::string to_string() const;

    // The address and port, when the address is an IP address.
    std::optional<vd_net::SocketAddress> socket_address() const;
    bool is_udp() const;

    // Local candidates as the session gathers them; the priority follows RFC 8445.
    static Candidate host(const vd_net::SocketAddress& address);
    static Candidate server_reflexive(const vd_net::SocketAddress& mapped, const vd_net::SocketAddress& base);
    static Candidate relayed(const vd_net::SocketAddress& relayed, const vd_net::SocketAddress& local);
};

// RFC 8445 priority: type preference, local preference, component.
std::uint32_t candidate_priority(CandidateKind kind, std::uint32_t local_preference = 65535, std::uint32_t component = 1);

}  // namespace vd_rtc
