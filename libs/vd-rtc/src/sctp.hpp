#pragma once
// One SCTP association over DTLS, on usrsctp in its no-threads mode.
//
// usrsctp is one process-wide stack: every call into it is made under one
// lock, and its timers run from whichever owner calls in, with the elapsed
// time taken from one process-wide last-call instant so that several owners
// never advance its clock twice. A packet it emits (from its timers, maybe
// inside another association's call) is queued to the outbox of the
// association it belongs to, and that association's owner, woken when it was
// another owner's call, sends it; received messages and notices are queued
// the same way.

#include "vd_base/time.hpp"

#include <cstdint>
#include <deque>
#include <expected>
#include <functional>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <vector>

struct socket;

namespace vd_rtc {

struct SctpMessage {
    std::uint16_t stream;
    std::uint32_t ppid;
    std::vector<std::uint8_t> data;
    bool unordered = false;
};

struct SctpSendOptions {
    bool ordered = true;
    std::optional<std::uint16_t> max_retransmits;
    std::optional<std::uint32_t> max_lifetime_ms;
};

enum class SctpState { Connecting, Established, Closed };

class SctpAssociation {
public:
    // `send_buffer` bounds what usrsctp holds for sending; `max_message` what we
    // take in. `wake` runs, on another owner's thread and outside the lock,
    // when that owner's call left packets or messages for this association.
    SctpAssociation(std::uint16_t local_port, std::uint16_t remote_port, std::size_t send_buffer, std::size_t max_message,
                    std::function<void()> wake = {});
    ~SctpAssociation();
    SctpAssociation(const SctpAssociation&) = delete;
    SctpAssociation& operator=(const SctpAssociation&) = delete;

    // Opens the socket and sends INIT (both sides of WebRTC connect; SCTP
    // settles the collision). The path's round trip, when known, sets how long
    // a lost handshake packet is waited for (three of them, never under
    // usrsctp's minimum) in place of usrsctp's one second.
    std::expected<void, std::string> start(vd_base::Instant now,
                                           std::optional<vd_base::Duration> round_trip = std::nullopt);
    void handle_packet(vd_base::Instant now, std::span<const std::uint8_t> packet);
    void handle_timeout(vd_base::Instant now);
    // usrsctp says nothing about its next timer: while the association lives it
    // is woken on a fixed beat, and every call hands it the time to the millisecond.
    std::optional<vd_base::Instant> next_timeout() const;

    std::optional<std::vector<std::uint8_t>> poll_packet();
    std::optional<SctpMessage> poll_message();
    // Streams the host reset (its side of a channel close), oldest first.
    std::optional<std::uint16_t> poll_reset();

    SctpState state() const;
    // Sent: true. usrsctp's buffer is full: false. Anything else: an error.
    std::expected<bool, std::string> send(std::uint16_t stream, std::uint32_t ppid, const SctpSendOptions& options,
                                          std::span<const std::uint8_t> data);
    void reset_stream(std::uint16_t stream);
    // Bytes written and not yet acknowledged or abandoned.
    std::size_t unacknowledged() const;

    struct Boxes;

private:
    // Ends the prompt acknowledgement of the set-up once it has had its time.
    void settle_locked(vd_base::Instant now);

    std::uint16_t local_port_;
    std::uint16_t remote_port_;
    std::size_t send_buffer_;
    std::size_t max_message_;
    std::uintptr_t id_;
    struct ::socket* socket_ = nullptr;
    bool started_ = false;
    bool prompt_acknowledgement_ = true;
    std::optional<vd_base::Instant> established_at_;
    // Filled under the global lock by usrsctp's callbacks, emptied by the owner under the same lock.
    Boxes* boxes_;
};

}  // namespace vd_rtc
