/*
 * Reads and writes ICE candidate attributes and builds our own candidates. Parsing keeps the
 * address as text, so a host name survives; socket_address tries it as an IP address later and
 * gives nothing when that fails. The three factories go through one helper that derives foundation
 * and priority. Trailing pairs the parser does not know are kept in order, and to_string writes
 * them back after the related address.
 */
#include "vd_rtc/candidate.hpp"

#include "text.hpp"

#include <fmt/format.h>

#include <charconv>

namespace vd_rtc {

namespace {

using text::read_number;
using text::split_whitespace;

// Folds ASCII letters only, so the result does not depend on the locale.
bool equal_ignoring_case(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
        if (lower(a[i]) != lower(b[i])) return false;
    }
    return true;
}

// Candidates of one kind on one base share a foundation (RFC 8445 5.1.1.3).
std::string foundation_of(CandidateKind kind, const vd_net::IpAddress& base) {
    // A 32-bit FNV-1a hash over the kind and the address bytes. The port stays out, so two sockets
    // on one address share a foundation. As decimal text it has at most ten digits, within the 32
    // characters parse allows.
    std::uint32_t hash = 2166136261u;
    auto mix = [&](std::uint8_t byte) { hash = (hash ^ byte) * 16777619u; };
    mix(static_cast<std::uint8_t>(kind));
    for (std::size_t i = 0; i < base.size(); ++i) mix(base.data()[i]);
    return std::to_string(hash);
}

}  // namespace

std::string_view candidate_kind_name(CandidateKind kind) {
    switch (kind) {
        case CandidateKind::Host: return "host";
        case CandidateKind::ServerReflexive: return "srflx";
        case CandidateKind::PeerReflexive: return "prflx";
        case CandidateKind::Relayed: return "relay";
    }
    return "host";
}

std::uint32_t candidate_priority(CandidateKind kind, std::uint32_t local_preference, std::uint32_t component) {
    std::uint32_t type_preference = 0;
    switch (kind) {
        case CandidateKind::Host: type_preference = 126; break;
        case CandidateKind::PeerReflexive: type_preference = 110; break;
        case CandidateKind::ServerReflexive: type_preference = 100; break;
        case CandidateKind::Relayed: type_preference = 0; break;
    }
    // Kind weighs most, then local preference, then component. A host candidate with preference
    // 65535 and component 1 gives 126 * 2^24 + 65535 * 256 + 255 = 2130706431. Component 256, the
    // largest parse takes, adds 0.
    return (type_preference << 24) | ((local_preference & 0xffff) << 8) | ((256 - component) & 0xff);
}

std::expected<Candidate, std::string> Candidate::parse(std::string_view text) {
    // Takes the bare attribute value as well as a whole SDP line with its "a=" and line end.
    if (text.starts_with("a=")) text.remove_prefix(2);
    while (!text.empty() && (text.back() == '\r' || text.back() == '\n' || text.back() == ' ')) text.remove_suffix(1);
    if (!text.starts_with("candidate:")) return std::unexpected("not a candidate attribute");
    text.remove_prefix(10);
    auto fields = split_whitespace(text);
    // The eight are foundation, component, transport, priority, address, port, the word "typ" and
    // the kind; the indexing below relies on this check.
    if (fields.size() < 8) return std::unexpected(fmt::format("a candidate needs 8 fields, this one has {}", fields.size()));
    Candidate c;
    c.foundation = std::string{fields[0]};
    if (c.foundation.size() > 32) return std::unexpected("candidate foundation longer than 32 characters");
    if (!read_number(fields[1], c.component) || c.component < 1 || c.component > 256)
        return std::unexpected("bad candidate component");
    // Any transport is accepted and kept as written; is_udp tells later whether it is UDP, in
    // either case of letters.
    c.transport = std::string{fields[2]};
    if (!read_number(fields[3], c.priority)) return std::unexpected("bad candidate priority");
    c.address = std::string{fields[4]};
    if (c.address.empty()) return std::unexpected("empty candidate address");
    if (!read_number(fields[5], c.port)) return std::unexpected("bad candidate port");
    if (fields[6] != "typ") return std::unexpected("candidate without \"typ\"");
    if (fields[7] == "host") c.kind = CandidateKind::Host;
    else if (fields[7] == "srflx") c.kind = CandidateKind::ServerReflexive;
    else if (fields[7] == "prflx") c.kind = CandidateKind::PeerReflexive;
    else if (fields[7] == "relay") c.kind = CandidateKind::Relayed;
    else return std::unexpected("unknown candidate type");
    std::size_t i = 8;
    std::optional<vd_net::IpAddress> raddr;
    std::optional<std::uint16_t> rport;
    while (i + 1 < fields.size()) {
        auto name = fields[i];
        auto value = fields[i + 1];
        if (name == "raddr" && !raddr && !rport) {
            raddr = vd_net::IpAddress::parse(value);
            // Some agents hide the related address as "0.0.0.0" or a host name; only its form matters here.
            if (!raddr) raddr = vd_net::IpAddress::v4(0, 0, 0, 0);
        } else if (name == "rport" && raddr && !rport) {
            std::uint16_t p = 0;
            if (!read_number(value, p)) return std::unexpected("bad candidate rport");
            rport = p;
        } else {
            c.extensions.emplace_back(std::string{name}, std::string{value});
        }
        i += 2;
    }
    // A lone last field leaves i short of the end: with 11 fields the loop stops at i = 10.
    if (i != fields.size()) return std::unexpected("candidate extension without a value");
    // Without a usable raddr there is no related address at all; a missing rport becomes port 0.
    if (raddr) c.related = vd_net::SocketAddress{*raddr, rport.value_or(0)};
    return c;
}

std::string Candidate::to_string() const {
    std::string out = fmt::format("candidate:{} {} {} {} {} {} typ {}", foundation, component, transport, priority, address,
                                  port, candidate_kind_name(kind));
    if (related) out += fmt::format(" raddr {} rport {}", related->ip().to_string(), related->port());
    for (const auto& [name, value] : extensions) out += fmt::format(" {} {}", name, value);
    return out;
}

// Gives nothing for a host name, which is a valid candidate address but needs resolving first.
std::optional<vd_net::SocketAddress> Candidate::socket_address() const {
    auto ip = vd_net::IpAddress::parse(address);
    if (!ip) return std::nullopt;
    return vd_net::SocketAddress{*ip, port};
}

bool Candidate::is_udp() const { return equal_ignoring_case(transport, "udp"); }

namespace {
// The foundation comes from the base while priority and address come from the candidate itself.
// The IPv6 step down is 1 in local preference, 256 in the final number, so it cannot outweigh the
// kind.
Candidate local(CandidateKind kind, const vd_net::SocketAddress& address, const vd_net::IpAddress& base,
                std::optional<vd_net::SocketAddress> related) {
    Candidate c;
    c.foundation = foundation_of(kind, base);
    c.component = 1;
    c.transport = "udp";
    // IPv4 first among equals, as most agents do: their paths are the better known.
    c.priority = candidate_priority(kind, address.ip().is_v4() ? 65535 : 65534);
    c.address = address.ip().to_string();
    c.port = address.port();
    c.kind = kind;
    c.related = related;
    return c;
}
}  // namespace

// A host candidate is its own base and has no related address.
Candidate Candidate::host(const vd_net::SocketAddress& address) {
    return local(CandidateKind::Host, address, address.ip(), std::nullopt);
}

// The base, not the mapped address, feeds the foundation, so mappings of one local address share
// it; it also goes out as raddr and rport.
Candidate Candidate::server_reflexive(const vd_net::SocketAddress& mapped, const vd_net::SocketAddress& base) {
    return local(CandidateKind::ServerReflexive, mapped, base.ip(), base);
}

// The relayed address serves as its own base; local_address only fills raddr and rport.
Candidate Candidate::relayed(const vd_net::SocketAddress& relayed, const vd_net::SocketAddress& local_address) {
    return local(CandidateKind::Relayed, relayed, relayed.ip(), local_address);
}

}  // namespace vd_rtc
