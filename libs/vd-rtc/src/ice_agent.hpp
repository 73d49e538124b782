#pragma once
// Full ICE (RFC 8445) for one component over UDP, sans-IO: connectivity
// checks with short-term credentials, triggered checks, peer-reflexive
// candidates, role conflicts, nomination and consent freshness (RFC 7675).
// It gathers nothing: the owner adds the local candidates it has.

#include "vd_base/time.hpp"
#include "vd_rtc/candidate.hpp"
#include "vd_rtc/event.hpp"
#include "vd_stun/stun.hpp"

#include <cstdint>
#include <deque>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace vd_rtc {

// Connectivity checks are STUN Binding messages of the system's one codec.

struct IceTransmit {
    vd_net::SocketAddress source;
    vd_net::SocketAddress destination;
    std::vector<std::uint8_t> contents;
};

struct CandidatePair {
    vd_net::SocketAddress local;  // the base: the socket's address, or the relayed address
    vd_net::SocketAddress remote;
    bool operator==(const CandidatePair&) const = default;
};

class IceAgent {
public:
    IceAgent(std::string local_ufrag, std::string local_pwd, bool controlling);

    const std::string& local_ufrag() const { return local_ufrag_; }
    const std::string& local_pwd() const { return local_pwd_; }
    bool controlling() const { return controlling_; }
    void set_controlling(bool controlling) { controlling_ = controlling; }
    // Checks start once the remote credentials are known.
    void set_remote_credentials(std::string ufrag, std::string pwd, vd_base::Instant now);

    // Host and relayed candidates become bases of pairs; server-reflexive ones
    // share their host's base and only go into the answer.
    void add_local_candidate(const Candidate& candidate, vd_base::Instant now);
    // False (with a reason) when the candidate cannot be used: not UDP, not component 1, no IP address.
    bool add_remote_candidate(const Candidate& candidate, vd_base::Instant now, std::string* why = nullptr);

    // A datagram that is STUN. Requests are answered, responses matched to their checks.
    void handle_stun(vd_base::Instant now, const vd_net::SocketAddress& source, const vd_net::SocketAddress& destination,
                     std::span<const std::uint8_t> datagram);
    void handle_timeout(vd_base::Instant now);
    std::optional<vd_base::Instant> next_timeout() const;
    std::optional<IceTransmit> poll_transmit();
    std::optional<IceState> poll_state_change();

    IceState state() const { return state_; }
    // The pair media and DTLS go on: the nominated one, else the best that a check of ours validated.
    std::optional<CandidatePair> selected_pair() const;
    // Whether a datagram came in on the selected pair (for consent, counted by the owner).
    bool is_selected(const vd_net::SocketAddress& source, const vd_net::SocketAddress& destination) const;
    // A remote address that was signalled or proved itself with a check of ours or its own.
    bool is_known_remote(const vd_net::SocketAddress& address) const { return find_remote(address).has_value(); }
    // The round trip of the selected pair's last check that was answered at its first sending.
    std::optional<vd_base::Duration> round_trip() const;
    // Whether a check of the host's, signed with our password, came in: its ICE is up.
    bool checked_by_remote() const { return checked_by_remote_; }
    // When the first check went out and came in, the first pair succeeded and one was nominated.
    struct Milestones {
        std::optional<vd_base::Instant> check_sent;
        std::optional<vd_base::Instant> check_received;
        std::optional<vd_base::Instant> pair_succeeded;
        std::optional<vd_base::Instant> nominated;
    };
    const Milestones& milestones() const { return milestones_; }

private:
    struct Local {
        vd_net::SocketAddress base;
        CandidateKind kind;
        std::uint32_t priority;
    };
    struct Remote {
        vd_net::SocketAddress address;
        CandidateKind kind;
        std::uint32_t priority;
    };
    enum class PairState { Waiting, InProgress, Succeeded, Failed };
    struct Transaction {
        vd_stun::TransactionId id{};
        std::vector<std::uint8_t> request;
        vd_base::Instant next_send{};
        vd_base::Instant last_sent{};
        vd_base::Duration rto{};
        int sends = 0;
        int max_sends = 0;
        bool nomination = false;
        bool consent = false;
    };
    struct Pair {
        std::size_t local;
        std::size_t remote;
        PairState state = PairState::Waiting;
        bool nominated = false;
        bool remote_nominated = false;  // USE-CANDIDATE seen in the host's check
        std::optional<Transaction> transaction;
        std::optional<vd_base::Duration> round_trip;
    };

    std::uint64_t pair_priority(const Pair& pair) const;
    void add_pairs_for_local(std::size_t local);
    void add_pairs_for_remote(std::size_t remote);
    // Adds the pair unless the check list is full of better ones; the worst
    // pair still waiting makes room. Nothing when the new one was the worst.
    std::optional<std::size_t> add_pair(std::size_t local, std::size_t remote);
    void remove_pair(std::size_t index);
    std::optional<std::size_t> find_local(const vd_net::SocketAddress& base) const;
    std::optional<std::size_t> find_remote(const vd_net::SocketAddress& address) const;
    std::optional<std::size_t> find_pair(std::size_t local, std::size_t remote) const;
    void start_check(std::size_t pair, vd_base::Instant now, bool nomination, bool consent);
    void handle_request(vd_base::Instant now, const vd_net::SocketAddress& source, const vd_net::SocketAddress& destination,
                        const vd_stun::StunMessage& message);
    void handle_response(vd_base::Instant now, const vd_net::SocketAddress& source, const vd_net::SocketAddress& destination,
                         const vd_stun::StunMessage& message);
    void send_response(const vd_net::SocketAddress& local, const vd_net::SocketAddress& remote, const vd_stun::StunMessage& request,
                       std::optional<std::uint16_t> error);
    void trigger(std::size_t pair);
    void update_state(vd_base::Instant now);
    void set_state(IceState state);
    void send(Pair& pair, vd_base::Instant now, vd_base::Duration next);
    vd_base::Duration consent_interval();

    std::string local_ufrag_;
    std::string local_pwd_;
    std::string remote_ufrag_;
    std::string remote_pwd_;
    bool controlling_;
    std::uint64_t tiebreaker_;
    std::vector<Local> locals_;
    std::vector<Remote> remotes_;
    std::map<vd_net::SocketAddress, std::size_t> remote_index_;
    std::size_t pairs_dropped_ = 0;
    std::vector<Pair> pairs_;
    std::deque<std::size_t> triggered_;
    std::deque<IceTransmit> out_;
    std::deque<IceState> state_changes_;
    IceState state_ = IceState::New;
    std::optional<vd_base::Instant> next_check_;
    std::optional<std::size_t> selected_;
    std::optional<vd_base::Instant> last_consent_;
    std::optional<vd_base::Instant> next_consent_;
    bool started_ = false;
    bool checked_by_remote_ = false;
    Milestones milestones_;
};

}  // namespace vd_rtc
