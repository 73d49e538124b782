/*
 * Runs ICE for component 1 over UDP: it pairs local with remote candidates, checks the pairs with
 * signed STUN binding requests and picks the one media should use. It does no I/O and reads no
 * clock: the caller passes in the time and each datagram, calls handle_timeout when next_timeout
 * says so, and drains the two queues through poll_transmit and poll_state_change. Pairs refer to
 * locals_, remotes_ and each other by index, so removing a pair must also fix selected_ and
 * triggered_. Checks begin only once set_remote_credentials has run; candidates added earlier are
 * paired and wait. handle_stun and handle_timeout both end in update_state, which derives the
 * selection and the public state from the pairs.
 */
#include "ice_agent.hpp"
#include "vd_base/random.hpp"

#include "vd_base/log.hpp"


#include <algorithm>

namespace vd_rtc {

namespace {

using namespace std::chrono_literals;
using vd_base::Duration;
using vd_base::Instant;

constexpr std::string_view log_target = "vd_rtc::ice";

// RFC 8445 lets the pacing go down to 5 ms; with a handful of pairs 20 ms
// keeps the first checks quick without bursts.
constexpr Duration pacing = 20ms;
// A check is sent 7 times with a doubling time-out from 100 ms up to 1.6 s,
// so a pair fails after about 6 s without an answer.
constexpr Duration check_rto = 100ms;
// With timers served on time, the sends fall at 0, 100, 300, 700, 1500, 3100 and 4700 ms. The last
// one waits another 1600 ms, so the pair fails at 6300 ms.
constexpr Duration check_rto_max = 1600ms;
constexpr int check_sends = 7;
// Consent (RFC 7675) is asked more often than its 5 s minimum so that a dead
// path shows as Disconnected within seconds; it expires after 30 s. The
// session ends a host that sent nothing for 5 s by itself, with its own
// words: Disconnected comes only after that, even when the last consent
// answer came up to one consent interval before the host fell silent.
constexpr Duration consent_every = 1500ms;
// consent_interval can stretch to 1.8 s, so the last answer may be that old when the host falls
// silent; 1.8 s plus 5 s is 6.8 s, still under this limit.
constexpr Duration disconnected_after = 8s;
constexpr Duration consent_expiry = 30s;
// RFC 8445 6.1.2.5: a check list of the highest-priority pairs, so that a
// host sending thousands of candidates cannot bury its good ones.
constexpr std::size_t max_pairs = 100;
constexpr std::uint16_t role_conflict = 487;
constexpr std::uint16_t bad_request = 400;
constexpr std::uint16_t unauthorized = 401;

std::uint64_t random64() { return vd_base::random_value<std::uint64_t>(); }

// Covers the three codes handle_request sends; another code gets an empty phrase, never a null
// pointer.
const char* reason_phrase(std::uint16_t code) {
    switch (code) {
        case bad_request: return "Bad Request";
        case unauthorized: return "Unauthorized";
        case role_conflict: return "Role Conflict";
    }
    return "";
}

// MESSAGE-INTEGRITY with the short-term key when there is a password, then FINGERPRINT.
void sign(std::vector<std::uint8_t>& message, const std::string& password) {
    // The order is fixed by STUN: FINGERPRINT has to be the last attribute, and its checksum
    // covers the integrity attribute before it. Nothing may be appended to a message after this.
    if (!password.empty()) vd_stun::add_message_integrity(message, vd_stun::short_term_key(password));
    vd_stun::add_fingerprint(message);
}

}  // namespace

// The tie-breaker is drawn once and kept, so repeated role conflicts with the same peer are
// decided the same way.
IceAgent::IceAgent(std::string local_ufrag, std::string local_pwd, bool controlling)
    : local_ufrag_(std::move(local_ufrag)), local_pwd_(std::move(local_pwd)), controlling_(controlling),
      tiebreaker_(random64()) {}

void IceAgent::set_remote_credentials(std::string ufrag, std::string pwd, Instant now) {
    remote_ufrag_ = std::move(ufrag);
    remote_pwd_ = std::move(pwd);
    started_ = true;
    // An earlier due time is kept, so a repeated call does not disturb the pacing. started_ must
    // be set before update_state, which does nothing until then.
    if (!next_check_) next_check_ = now;
    update_state(now);
}

void IceAgent::add_local_candidate(const Candidate& c, Instant now) {
    auto address = c.socket_address();
    if (!address || !c.is_udp() || c.component != 1) return;
    // A server-reflexive candidate is sent from its host base, so pairing it would repeat the host
    // candidate's checks.
    if (c.kind != CandidateKind::Host && c.kind != CandidateKind::Relayed) return;
    if (find_local(*address)) return;
    // The priority is that of a peer-reflexive candidate because start_check sends this value in
    // the PRIORITY attribute, and the peer gives it to a candidate it learns from the check. The
    // second argument ranks host above relayed.
    locals_.push_back(Local{*address, c.kind, candidate_priority(CandidateKind::PeerReflexive,
                                                                 c.kind == CandidateKind::Host ? 65535 : 0)});
    add_pairs_for_local(locals_.size() - 1);
    if (started_ && !next_check_) next_check_ = now;
}

// Returns false with a reason in why, if given, when the candidate cannot be used. A known address
// counts as accepted, adds no pair and leaves why untouched.
bool IceAgent::add_remote_candidate(const Candidate& c, Instant now, std::string* why) {
    auto fail = [&](const char* reason) {
        if (why) *why = reason;
        return false;
    };
    if (!c.is_udp()) return fail("not a UDP candidate");
    if (c.component != 1) return fail("not component 1 (RTP and RTCP share one)");
    if (c.address.ends_with(".local")) return fail("an mDNS name");
    auto address = c.socket_address();
    if (!address) return fail("not an IP address");
    if (address->port() == 0) return fail("port 0");
    // A duplicate keeps its first priority and its pairs; at most its kind is corrected.
    if (auto existing = find_remote(*address)) {
        // A trickled copy of a peer-reflexive one we learnt from a check tells its real kind.
        auto& r = remotes_[*existing];
        if (r.kind == CandidateKind::PeerReflexive) r.kind = c.kind;
        return true;
    }
    // The index must be taken before push_back: size() is then the slot the new remote is about to
    // fill. handle_request keeps the same order.
    remote_index_.emplace(*address, remotes_.size());
    remotes_.push_back(Remote{*address, c.kind, c.priority});
    add_pairs_for_remote(remotes_.size() - 1);
    if (started_ && !next_check_) next_check_ = now;
    return true;
}

// Computed on demand rather than stored, so a change of role takes effect at once. The formula is
// symmetric between the agents: with 5 on the controlling side and 3 on the other, both get (3 <<
// 32) + 10 + 1, where the final 1 records that the controlling side is larger.
std::uint64_t IceAgent::pair_priority(const Pair& p) const {
    std::uint64_t local = locals_[p.local].priority;
    std::uint64_t remote = remotes_[p.remote].priority;
    std::uint64_t g = controlling_ ? local : remote;
    std::uint64_t d = controlling_ ? remote : local;
    return (std::min(g, d) << 32) + 2 * std::max(g, d) + (g > d ? 1 : 0);
}

// Returns the index of the new pair, or nothing when the full list gave up the new pair itself.
// The pair is appended first so that it competes with the old ones on priority. An eviction shifts
// indexes and may move elements, so callers must not hold pair references or indexes across this
// call.
std::optional<std::size_t> IceAgent::add_pair(std::size_t local, std::size_t remote) {
    Pair pair;
    pair.local = local;
    pair.remote = remote;
    pairs_.push_back(std::move(pair));
    if (pairs_.size() <= max_pairs) return pairs_.size() - 1;
    // Only a pair that waits can go: one in progress or done holds what its checks learnt.
    std::optional<std::size_t> worst;
    for (std::size_t i = 0; i < pairs_.size(); ++i) {
        const auto& p = pairs_[i];
        if (p.state != PairState::Waiting || p.transaction || p.remote_nominated) continue;
        if (!worst || pair_priority(p) < pair_priority(pairs_[*worst])) worst = i;
    }
    // Fallback when no pair may go: the newcomer is dropped, which keeps the limit.
    if (!worst) worst = pairs_.size() - 1;
    if (++pairs_dropped_ == 1 || pairs_dropped_ % 1000 == 0)
        vd_base::log::debug(log_target, "check list full: {} pairs dropped so far", pairs_dropped_);
    const bool was_new = *worst == pairs_.size() - 1;
    remove_pair(*worst);
    if (was_new) return std::nullopt;
    // Erasing an older pair moved the new one down by one, and it is still the last.
    return pairs_.size() - 1;
}

// Indexes above the removed one drop by one: with pair 3 gone, a selected 7 becomes 6. The removed
// index must leave triggered_ before the shift, or it would come to mean the pair that slid into
// its place.
void IceAgent::remove_pair(std::size_t index) {
    pairs_.erase(pairs_.begin() + static_cast<std::ptrdiff_t>(index));
    auto shift = [&](std::size_t i) { return i > index ? i - 1 : i; };
    if (selected_) selected_ = shift(*selected_);
    std::erase(triggered_, index);
    for (auto& t : triggered_) t = shift(t);
}

void IceAgent::add_pairs_for_local(std::size_t local) {
    // An IPv4 socket cannot reach an IPv6 address or the reverse, so only pairs of one family are
    // made.
    for (std::size_t r = 0; r < remotes_.size(); ++r)
        if (remotes_[r].address.ip().is_v4() == locals_[local].base.ip().is_v4()) add_pair(local, r);
}

void IceAgent::add_pairs_for_remote(std::size_t remote) {
    for (std::size_t l = 0; l < locals_.size(); ++l)
        if (remotes_[remote].address.ip().is_v4() == locals_[l].base.ip().is_v4()) add_pair(l, remote);
}

std::optional<std::size_t> IceAgent::find_local(const vd_net::SocketAddress& base) const {
    for (std::size_t i = 0; i < locals_.size(); ++i)
        if (locals_[i].base == base) return i;
    return std::nullopt;
}

std::optional<std::size_t> IceAgent::find_remote(const vd_net::SocketAddress& address) const {
    auto found = remote_index_.find(address);
    if (found == remote_index_.end()) return std::nullopt;
    return found->second;
}

std::optional<std::size_t> IceAgent::find_pair(std::size_t local, std::size_t remote) const {
    for (std::size_t i = 0; i < pairs_.size(); ++i)
        if (pairs_[i].local == local && pairs_[i].remote == remote) return i;
    return std::nullopt;
}

// Builds and signs a request and arms it as due now, but sends nothing; send does that. It
// replaces any transaction the pair had, so an answer to the old one no longer matches. Role and
// priority are part of the signed bytes, hence a role change needs a new request, not a
// retransmission.
void IceAgent::start_check(std::size_t index, Instant now, bool nomination, bool consent) {
    auto& pair = pairs_[index];
    const auto id = vd_stun::random_transaction_id();
    auto request = vd_stun::start_message(vd_stun::message_type(vd_stun::method::binding, vd_stun::Class::Request), id);
    // The receiver's fragment comes first, the mirror image of what handle_request expects.
    vd_stun::add_attribute(request, vd_stun::attr::username, remote_ufrag_ + ":" + local_ufrag_);
    vd_stun::add_u32(request, vd_stun::attr::priority, locals_[pair.local].priority);
    if (controlling_) {
        vd_stun::add_u64(request, vd_stun::attr::ice_controlling, tiebreaker_);
        if (nomination) vd_stun::add_attribute(request, vd_stun::attr::use_candidate, std::span<const std::uint8_t>{});
    } else {
        vd_stun::add_u64(request, vd_stun::attr::ice_controlled, tiebreaker_);
    }
    sign(request, remote_pwd_);
    Transaction t;
    t.id = id;
    t.request = std::move(request);
    t.next_send = now;
    t.rto = check_rto;
    t.max_sends = consent ? 1 : check_sends;
    t.nomination = nomination;
    t.consent = consent;
    // A consent check leaves the state alone, so the selected pair stays selectable while it is
    // asked. A nomination check moves a Succeeded pair back to InProgress, which keeps it out of
    // update_state's choice until the answer arrives.
    if (!consent) pair.state = PairState::InProgress;
    pair.transaction = std::move(t);
}

void IceAgent::trigger(std::size_t pair) {
    // A pair is queued once, however many requests arrive for it before its turn.
    if (std::find(triggered_.begin(), triggered_.end(), pair) == triggered_.end()) triggered_.push_back(pair);
}

void IceAgent::handle_stun(Instant now, const vd_net::SocketAddress& source, const vd_net::SocketAddress& destination,
                           std::span<const std::uint8_t> datagram) {
    auto message = vd_stun::decode(datagram);
    if (!message || message->method != vd_stun::method::binding) return;
    if (message->cls == vd_stun::Class::Request) handle_request(now, source, destination, *message);
    else if (message->cls == vd_stun::Class::Success || message->cls == vd_stun::Class::Error)
        handle_response(now, source, destination, *message);
    // Runs for binding messages even when they were ignored, since elapsed time alone can change
    // the state.
    update_state(now);
}

// The answer leaves from the address the request reached and goes to the one it came from, because
// the peer rejects an answer on another path. A success tells the peer its address as seen here.
void IceAgent::send_response(const vd_net::SocketAddress& local, const vd_net::SocketAddress& remote, const vd_stun::StunMessage& request,
                             std::optional<std::uint16_t> error) {
    auto response = vd_stun::start_message(
        vd_stun::message_type(vd_stun::method::binding, error ? vd_stun::Class::Error : vd_stun::Class::Success), request.transaction_id);
    if (error) vd_stun::add_error_code(response, *error, reason_phrase(*error));
    else vd_stun::add_xor_address(response, vd_stun::attr::xor_mapped_address, remote);
    sign(response, local_pwd_);
    out_.push_back(IceTransmit{local, remote, std::move(response)});
}

// Answers a peer's check, settles the roles and turns the request into a pair to check in the
// other direction. Authentication comes before the role logic, so a request with a bad signature
// cannot flip the role or add a candidate.
void IceAgent::handle_request(Instant now, const vd_net::SocketAddress& source, const vd_net::SocketAddress& destination,
                              const vd_stun::StunMessage& m) {
    auto local = find_local(destination);
    if (!local) return;
    const auto username = vd_stun::text_attribute(m, vd_stun::attr::username);
    const bool has_integrity = m.find(vd_stun::attr::message_integrity) != nullptr;
    // RFC 8445 7.3: the user name is ours, then the sender's; short-term credentials sign it.
    if (!username || !has_integrity || !username->starts_with(local_ufrag_ + ":")) {
        // A request with a user name gets 401, one with integrity alone gets 400, and one with
        // neither gets no answer.
        if (has_integrity || username) send_response(destination, source, m, username ? unauthorized : bad_request);
        return;
    }
    if (!vd_stun::verify_integrity(m, vd_stun::short_term_key(local_pwd_))) {
        send_response(destination, source, m, unauthorized);
        return;
    }
    // With our fragment "abcd", the name "abcd:wxyz" leaves "wxyz" to compare. Before the remote
    // credentials arrive there is nothing to compare with, so any sender part passes.
    if (!remote_ufrag_.empty() && username->substr(local_ufrag_.size() + 1) != remote_ufrag_) return;
    const auto priority = vd_stun::u32_attribute(m, vd_stun::attr::priority);
    if (!priority) {
        send_response(destination, source, m, bad_request);
        return;
    }
    const auto ice_controlling = vd_stun::u64_attribute(m, vd_stun::attr::ice_controlling);
    const auto ice_controlled = vd_stun::u64_attribute(m, vd_stun::attr::ice_controlled);
    // Role conflict (RFC 8445 7.3.1.1): the larger tie-breaker keeps the controlling role.
    if (controlling_ && ice_controlling) {
        if (tiebreaker_ >= *ice_controlling) {
            send_response(destination, source, m, role_conflict);
            return;
        }
        controlling_ = false;
    } else if (!controlling_ && ice_controlled) {
        // On equal tie-breakers this side takes or keeps the controlling role, since both branches
        // compare with >=.
        if (tiebreaker_ >= *ice_controlled) {
            controlling_ = true;
        } else {
            send_response(destination, source, m, role_conflict);
            return;
        }
    }
    send_response(destination, source, m, std::nullopt);
    // Checks can arrive before the remote credentials do. They are answered, but no pair is made
    // from them; a later request does that.
    if (!started_) return;
    checked_by_remote_ = true;
    if (!milestones_.check_received) milestones_.check_received = now;

    auto remote = find_remote(source);
    if (!remote) {
        remote_index_.emplace(source, remotes_.size());
        remotes_.push_back(Remote{source, CandidateKind::PeerReflexive, *priority});
        remote = remotes_.size() - 1;
        vd_base::log::debug(log_target, "peer-reflexive candidate {}", source.to_string());
    }
    auto pair = find_pair(*local, *remote);
    if (!pair) {
        pair = add_pair(*local, *remote);
        // The check list was full and the new pair ranked lowest. The peer already has its answer,
        // so nothing else is owed.
        if (!pair) return;
    }
    auto& p = pairs_[*pair];
    if (m.find(vd_stun::attr::use_candidate) != nullptr && !controlling_) {
        // The nomination may come before our own check has succeeded. It is remembered here and
        // handle_response applies it on success; meanwhile add_pair will not evict the pair.
        p.remote_nominated = true;
        if (p.state == PairState::Succeeded && !p.nominated) {
            p.nominated = true;
            if (!milestones_.nominated) milestones_.nominated = now;
            vd_base::log::debug(log_target, "nominated {} -> {}", locals_[p.local].base.to_string(),
                                remotes_[p.remote].address.to_string());
        }
    }
    // Triggered check (RFC 8445 7.3.1.4), unless one is already on its way or done.
    if (p.state == PairState::Waiting || p.state == PairState::Failed) {
        p.state = PairState::Waiting;
        trigger(*pair);
        // Pulls the next check forward to now, even inside a pacing interval, and rearms the timer
        // if it had run out of work.
        if (!next_check_ || *next_check_ > now) next_check_ = now;
    }
}

// Matches an answer to its request by transaction id; an answer that matches none is ignored.
// Every path returns after the first match.
void IceAgent::handle_response(Instant now, const vd_net::SocketAddress& source, const vd_net::SocketAddress& destination,
                               const vd_stun::StunMessage& m) {
    for (std::size_t i = 0; i < pairs_.size(); ++i) {
        auto& p = pairs_[i];
        if (!p.transaction || p.transaction->id != m.transaction_id) continue;
        // The transaction stays in place when verification fails, so a forged answer does not stop
        // the genuine one from being accepted later.
        if (!vd_stun::verify_integrity(m, vd_stun::short_term_key(remote_pwd_))) return;
        auto t = std::move(*p.transaction);
        // Cleared before the outcome is handled, because a nomination may put a new transaction in
        // the same pair below, and handle_timeout skips a waiting pair that still has one.
        p.transaction.reset();
        // Only an answer to a check sent once tells the round trip (Karn).
        if (t.sends == 1 && m.cls == vd_stun::Class::Success) p.round_trip = now - t.last_sent;
        if (m.cls == vd_stun::Class::Error) {
            const auto error = vd_stun::error_code(m);
            if (error && error->code == role_conflict && !t.consent) {
                // The peer kept its role, so ours flips and the pair is checked again with a new
                // request that carries the other role attribute.
                controlling_ = !controlling_;
                p.state = PairState::Waiting;
                trigger(i);
                if (!next_check_ || *next_check_ > now) next_check_ = now;
            } else if (!t.consent) {
                p.state = PairState::Failed;
            }
            return;
        }
        // Responses must come back on the path of the request (RFC 8445 7.2.5.2.1).
        if (source != remotes_[p.remote].address || destination != locals_[p.local].base) {
            if (!t.consent) p.state = PairState::Failed;
            return;
        }
        if (t.consent) {
            // An answer for a pair that has lost the selection since must not prolong consent for
            // the current one.
            if (selected_ && *selected_ == i) last_consent_ = now;
            return;
        }
        p.state = PairState::Succeeded;
        if (!milestones_.pair_succeeded) milestones_.pair_succeeded = now;
        if (selected_ && *selected_ == i) last_consent_ = now;
        if (t.nomination || p.remote_nominated) {
            if (!p.nominated)
                vd_base::log::debug(log_target, "nominated {} -> {}", locals_[p.local].base.to_string(),
                                    remotes_[p.remote].address.to_string());
            p.nominated = true;
            if (!milestones_.nominated) milestones_.nominated = now;
        } else if (controlling_) {
            bool any_nominated = std::any_of(pairs_.begin(), pairs_.end(), [](const Pair& q) { return q.nominated; });
            bool nominating = std::any_of(pairs_.begin(), pairs_.end(), [](const Pair& q) {
                return q.transaction && q.transaction->nomination;
            });
            // Regular nomination: the first pair that works is confirmed with USE-CANDIDATE.
            if (!any_nominated && !nominating) start_check(i, now, true, false);
        }
        return;
    }
}

// Drives everything that depends on time. Expired transactions go first, so that a pair whose
// consent check ran out can be asked again in the same call.
void IceAgent::handle_timeout(Instant now) {
    // Retransmissions and failures of checks in flight.
    for (auto& p : pairs_) {
        if (!p.transaction || p.transaction->next_send > now) continue;
        auto& t = *p.transaction;
        if (t.sends >= t.max_sends) {
            // An unanswered consent check does not fail the pair; the loss shows only as growing
            // silence in update_state.
            if (!t.consent) p.state = PairState::Failed;
            p.transaction.reset();
            continue;
        }
        send(p, now, t.rto);
        t.rto = std::min(t.rto * 2, check_rto_max);
    }
    // One new check per pacing interval: triggered ones first, then the best waiting pair.
    if (started_ && next_check_ && *next_check_ <= now) {
        std::optional<std::size_t> next;
        while (!triggered_.empty() && !next) {
            auto i = triggered_.front();
            triggered_.pop_front();
            // Queued entries can be stale: a pair that left Waiting since it was queued is
            // discarded and the next entry tried.
            if (pairs_[i].state == PairState::Waiting && !pairs_[i].transaction) next = i;
        }
        if (!next) {
            for (std::size_t i = 0; i < pairs_.size(); ++i) {
                if (pairs_[i].state != PairState::Waiting || pairs_[i].transaction) continue;
                if (!next || pair_priority(pairs_[i]) > pair_priority(pairs_[*next])) next = i;
            }
        }
        if (next) {
            start_check(*next, now, false, false);
            auto& t = *pairs_[*next].transaction;
            send(pairs_[*next], now, t.rto);
            t.rto = std::min(t.rto * 2, check_rto_max);
            next_check_ = now + pacing;
        } else {
            // No pair waits, so the timer stops and next_timeout does not wake the caller for
            // nothing. A new candidate or a triggered check starts it again.
            next_check_.reset();
        }
    }
    // Nomination checks started from a response go out at once.
    for (auto& p : pairs_) {
        if (p.transaction && p.transaction->sends == 0 && p.transaction->next_send <= now) {
            auto& t = *p.transaction;
            send(p, now, t.rto);
            t.rto = std::min(t.rto * 2, check_rto_max);
        }
    }
    // Consent freshness on the selected pair.
    if (selected_ && state_ != IceState::Failed && next_consent_ && *next_consent_ <= now) {
        auto& p = pairs_[*selected_];
        if (!p.transaction) {
            start_check(*selected_, now, false, true);
            // With a single send allowed, the time given here is how long the answer may take
            // before the transaction is dropped.
            send(p, now, consent_every);
        }
        // Rescheduled even when another transaction held the pair and no consent check went out,
        // otherwise the overdue time would make next_timeout fire continuously.
        next_consent_ = now + consent_interval();
    }
    update_state(now);
}

// Queues a copy of the stored request, so each retransmission carries the same transaction id and
// an answer to any of them matches. That also makes a round trip ambiguous after the second send.
// The pair must hold a transaction.
void IceAgent::send(Pair& p, Instant now, Duration next) {
    auto& t = *p.transaction;
    out_.push_back(IceTransmit{locals_[p.local].base, remotes_[p.remote].address, t.request});
    ++t.sends;
    t.last_sent = now;
    if (!milestones_.check_sent) milestones_.check_sent = now;
    t.next_send = now + next;
}

std::optional<Duration> IceAgent::round_trip() const {
    if (!selected_ || state_ == IceState::Failed) return std::nullopt;
    return pairs_[*selected_].round_trip;
}

Duration IceAgent::consent_interval() {
    // RFC 7675: randomised between 0.8 and 1.2 times the interval.
    const auto r = vd_base::random_value<std::uint16_t>();
    // With 1500 ms the base is 1200 ms and the span 600 ms: a draw of 0 gives 1200 ms, 65535 gives
    // 1800 ms.
    auto span = std::chrono::duration_cast<Duration>(consent_every * 0.4);
    return std::chrono::duration_cast<Duration>(consent_every * 0.8) + span * r / 65535;
}

// Failed and Closed are final here: later answers cannot revive the agent. Otherwise the state is
// worked out afresh from the selected pair and the age of its last consent.
void IceAgent::update_state(Instant now) {
    if (state_ == IceState::Failed || state_ == IceState::Closed) return;
    if (!started_) return;
    std::optional<std::size_t> best;
    for (std::size_t i = 0; i < pairs_.size(); ++i) {
        const auto& p = pairs_[i];
        if (p.state != PairState::Succeeded) continue;
        if (!best) {
            best = i;
            continue;
        }
        const auto& b = pairs_[*best];
        // Nomination outranks priority; priority decides only between two pairs that are equal in
        // that respect.
        if (p.nominated != b.nominated ? p.nominated : pair_priority(p) > pair_priority(b)) best = i;
    }
    // Once a pair is nominated the choice stays (no ICE restart, no renomination).
    if (selected_ && pairs_[*selected_].nominated) best = selected_;
    if (best != selected_) {
        selected_ = best;
        if (best) {
            vd_base::log::debug(log_target, "selected {} -> {}", locals_[pairs_[*best].local].base.to_string(),
                                remotes_[pairs_[*best].remote].address.to_string());
            // A new selection starts with full consent, as if an answer had just come, so silence
            // on the previous path is not held against it.
            last_consent_ = now;
            if (!next_consent_) next_consent_ = now + consent_interval();
        }
    }
    if (!selected_) {
        set_state(IceState::Checking);
        return;
    }
    auto silent = now - last_consent_.value_or(now);
    if (silent >= consent_expiry) {
        vd_base::log::debug(log_target, "consent expired");
        set_state(IceState::Failed);
        return;
    }
    // Disconnected is reversible: a consent answer resets the silence and the next update reports
    // Connected.
    set_state(silent >= disconnected_after ? IceState::Disconnected : IceState::Connected);
}

void IceAgent::set_state(IceState state) {
    if (state == state_) return;
    // Observers see Checking before any other state, even when the first update already finds a
    // working pair.
    if (state_ == IceState::New && state != IceState::Checking) state_changes_.push_back(IceState::Checking);
    state_ = state;
    state_changes_.push_back(state);
}

// Returns the earliest moment at which handle_timeout has work, or nothing when idle. The value
// goes stale after any call that changes the agent, so it has to be asked for again.
std::optional<Instant> IceAgent::next_timeout() const {
    std::optional<Instant> at;
    auto take = [&](std::optional<Instant> t) {
        if (t && (!at || *t < *at)) at = t;
    };
    if (started_) take(next_check_);
    for (const auto& p : pairs_)
        if (p.transaction) take(p.transaction->next_send);
    if (selected_ && state_ != IceState::Failed) {
        take(next_consent_);
        // The state must turn when consent runs out, even with nothing else to do.
        if (last_consent_) {
            // While Connected with consent last given at 10 s, this wakes at 18 s to report
            // Disconnected, and after that at 40 s to report Failed.
            take(state_ == IceState::Disconnected ? *last_consent_ + consent_expiry : *last_consent_ + disconnected_after);
        }
    }
    return at;
}

std::optional<IceTransmit> IceAgent::poll_transmit() {
    if (out_.empty()) return std::nullopt;
    auto t = std::move(out_.front());
    out_.pop_front();
    // Nothing goes out on a path whose consent expired (RFC 7675 5.1).
    if (state_ == IceState::Failed && vd_stun::is_message(t.contents)) {
        auto m = vd_stun::decode(t.contents);
        // Requests still queued at expiry are skipped, while responses to the peer's checks still
        // leave.
        if (m && m->cls == vd_stun::Class::Request) return poll_transmit();
    }
    return t;
}

std::optional<IceState> IceAgent::poll_state_change() {
    if (state_changes_.empty()) return std::nullopt;
    auto s = state_changes_.front();
    state_changes_.pop_front();
    return s;
}

std::optional<CandidatePair> IceAgent::selected_pair() const {
    if (!selected_ || state_ == IceState::Failed) return std::nullopt;
    const auto& p = pairs_[*selected_];
    return CandidatePair{locals_[p.local].base, remotes_[p.remote].address};
}

// Both ends must match: the same remote address arriving on another local address is not the
// selected path. Nothing matches before a selection or after failure.
bool IceAgent::is_selected(const vd_net::SocketAddress& source, const vd_net::SocketAddress& destination) const {
    auto pair = selected_pair();
    return pair && pair->remote == source && pair->local == destination;
}

}  // namespace vd_rtc
