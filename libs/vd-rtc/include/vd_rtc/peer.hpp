#pragma once
// One WebRTC peer connection on the answering side, sans-IO: the caller owns
// the socket and the clock. It feeds received datagrams and timeouts in, with
// the instant they happened, and polls the peer for datagrams to send (with
// the local address they must leave from: a relayed pair's datagrams carry the
// relayed address), the instant of its next timer, and events.
//
//     peer.handle_input(now, Datagram{Protocol::Udp, from, to, bytes});
//     while (true) {
//         auto out = peer.poll_output();   // an error ends the peer
//         if (auto* t = std::get_if<Transmit>(&*out)) send(*t);
//         else if (auto* d = std::get_if<Deadline>(&*out)) { wake_at = d->at; break; }
//         else on_event(std::get<Event>(*out));
//     }
//
// The host offers and controls ICE (we take the controlling role only against
// an ice-lite host), DTLS runs as the offer's a=setup asks, and the host opens
// every data channel.

#include "vd_base/time.hpp"
#include "vd_net/socket_address.hpp"
#include "vd_rtc/candidate.hpp"
#include "vd_rtc/config.hpp"
#include "vd_rtc/event.hpp"
#include "vd_rtc/offer.hpp"

#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace vd_rtc {

enum class Protocol { Udp, Tcp };

struct Datagram {
    Protocol transport = Protocol::Udp;
    vd_net::SocketAddress source;
    vd_net::SocketAddress destination;  // the local address it arrived on (the relayed address for relayed data)
    std::span<const std::uint8_t> contents;
};

struct Transmit {
    vd_net::SocketAddress source;  // a local candidate's address: the socket's, or the relay's relayed address
    vd_net::SocketAddress destination;
    std::vector<std::uint8_t> contents;
};

struct Deadline {
    vd_base::Instant at;
};

using Output = std::variant<Transmit, Deadline, Event>;

enum class WriteResult { Written, NotWritten };

struct ChannelInfo {
    ChannelId id;
    std::string label;
    std::string protocol;
    bool ordered = true;
    std::optional<std::uint16_t> max_retransmits;
    std::optional<std::uint32_t> max_packet_lifetime_ms;
};

// RFC 7983: what the first byte of a datagram says it is.
enum class DatagramKind { Stun, Dtls, Rtp, Other };
DatagramKind classify_datagram(std::span<const std::uint8_t> contents);

// When the set-up reached each of its phases; empty until it did.
struct SetupTimeline {
    std::optional<vd_base::Instant> first_check_sent;
    std::optional<vd_base::Instant> first_check_received;
    std::optional<vd_base::Instant> first_pair_succeeded;
    std::optional<vd_base::Instant> nominated;
    std::optional<vd_base::Instant> dtls_started;
    std::optional<vd_base::Instant> dtls_done;
    std::optional<vd_base::Instant> sctp_up;
    std::optional<vd_base::Instant> first_media_packet;
};

class Peer {
public:
    static std::expected<Peer, std::string> create(const Config& config, vd_base::Instant now);

    Peer(Peer&&) noexcept;
    Peer& operator=(Peer&&) noexcept;
    ~Peer();

    // "candidate:..." (with or without "a="), or a candidate record. Only UDP
    // candidates with an IP address are used; the answer lists them all.
    std::expected<void, std::string> add_local_candidate(std::string_view attribute);
    std::expected<void, std::string> add_local_candidate(const Candidate& candidate);
    // Before or after the offer. TCP and ".local" candidates are skipped (not an error).
    std::expected<void, std::string> add_remote_candidate(std::string_view attribute);
    std::expected<void, std::string> add_remote_candidate(const Candidate& candidate);

    static std::expected<Offer, std::string> read_offer(std::string_view sdp) { return vd_rtc::read_offer(sdp); }
    // The answer's SDP text; it never changes afterwards. Only one offer is answered.
    std::expected<std::string, std::string> accept(const Offer& offer);

    // STUN, DTLS, RTP or RTCP by RFC 7983.
    bool accepts(const Datagram& datagram) const;
    // Errors are those that end the peer (a certificate that does not match the
    // offer's fingerprint, for one); a datagram that cannot be read is dropped.
    std::expected<void, std::string> handle_input(vd_base::Instant now, const Datagram& datagram);
    std::expected<void, std::string> handle_timeout(vd_base::Instant now);
    // Never empty: a Deadline comes when nothing else is due. After a failure, the error.
    std::expected<Output, std::string> poll_output();

    // A message on a channel the host opened. Past the send-buffer limit:
    // NotWritten. Longer than the host's a=max-message-size, or on a channel
    // that is not open: an error.
    std::expected<WriteResult, std::string> write(ChannelId id, bool binary, std::span<const std::uint8_t> data);
    std::size_t buffered_amount(ChannelId id) const;
    std::size_t buffered_amount() const;  // over all channels
    std::optional<ChannelInfo> channel(ChannelId id) const;
    // The host's a=max-message-size (65536 when it gave none); 0 when unlimited.
    std::uint64_t remote_max_message_size() const;

    bool has_sender(std::string_view mid) const;
    std::expected<void, std::string> request_keyframe(std::string_view mid);

    IceState ice_state() const;
    SetupTimeline timeline() const;
    // "sha-256 AB:CD:..." as the answer carries it.
    std::string local_fingerprint() const;

    struct Impl;

private:
    explicit Peer(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> impl_;
};

}  // namespace vd_rtc
