#pragma once
// A stand-in for the WebRTC stack behind the session network: it takes every
// datagram whose first byte is a STUN, DTLS or RTP one (RFC 7983), records
// what it was given, and can be told to refuse candidates or fail inputs.

#include "vd_session/net/stack.hpp"

#include <optional>
#include <string>
#include <vector>

namespace vd_session::testing {

class FakeStack : public net::Stack {
public:
    struct Input {
        vd_base::Instant at;
        vd_net::SocketAddress source;
        vd_net::SocketAddress destination;
        std::vector<std::uint8_t> bytes;
    };

    std::vector<net::LocalCandidate> candidates;
    std::vector<Input> inputs;
    std::vector<vd_base::Instant> timeouts;
    std::optional<std::string> refuse_candidates;       // every candidate is refused with this
    std::optional<net::LocalCandidate::Kind> refuse_kind;  // only this kind is refused
    std::optional<std::string> fail_inputs;

    std::expected<void, std::string> add_local_candidate(const net::LocalCandidate& c) override {
        if (refuse_candidates && (!refuse_kind || *refuse_kind == c.kind)) return std::unexpected(*refuse_candidates);
        candidates.push_back(c);
        return {};
    }
    bool accepts(const net::Datagram& d) const override {
        if (d.contents.empty()) return false;
        const auto b = d.contents[0];
        return b <= 3 || (b >= 20 && b <= 63) || (b >= 128 && b <= 191);
    }
    std::expected<void, std::string> handle_input(vd_base::Instant now, const net::Datagram& d) override {
        inputs.push_back({now, d.source, d.destination, {d.contents.begin(), d.contents.end()}});
        if (fail_inputs) return std::unexpected(*fail_inputs);
        return {};
    }
    std::expected<void, std::string> handle_timeout(vd_base::Instant now) override {
        timeouts.push_back(now);
        return {};
    }
};

}  // namespace vd_session::testing
