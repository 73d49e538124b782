#pragma once
// Data channels on one SCTP association (RFC 8831, DCEP of RFC 8832). The
// host opens every channel; we acknowledge and honour its ordering and
// reliability on our writes. Messages carry their kind in the PPID; an empty
// message travels as one byte under the "empty" PPIDs.
//
// The buffered amount of a channel is what it wrote that the host has not yet
// acknowledged: usrsctp reports one figure for the whole association, and
// acknowledgements are shared out oldest write first.

#include "sctp.hpp"
#include "vd_rtc/event.hpp"
#include "vd_rtc/peer.hpp"

#include <cstdint>
#include <deque>
#include <expected>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace vd_rtc {

class DataChannels {
public:
    DataChannels(SctpAssociation& sctp, std::size_t send_limit, std::uint64_t remote_max_message);

    // A message from the association; gives the events it makes.
    void handle_message(const SctpMessage& message);
    void handle_reset(std::uint16_t stream);
    // The association went away: every channel is closed.
    void close_all();
    std::optional<Event> poll_event();

    std::expected<WriteResult, std::string> write(ChannelId id, bool binary, std::span<const std::uint8_t> data);
    // Shares out what usrsctp reports as acknowledged since the last call.
    void update_buffered();
    std::size_t buffered_amount(ChannelId id) const;
    std::size_t buffered_amount() const { return total_buffered_; }
    std::optional<ChannelInfo> channel(ChannelId id) const;
    std::uint64_t remote_max_message() const { return remote_max_message_; }
    // Our side of a close: reset our outgoing stream.
    void close(ChannelId id);

private:
    struct Channel {
        ChannelInfo info;
        std::size_t buffered = 0;
    };
    struct InFlight {
        ChannelId id;
        std::size_t remaining;
    };
    void handle_open(std::uint16_t stream, std::span<const std::uint8_t> message);

    SctpAssociation& sctp_;
    std::size_t send_limit_;
    std::uint64_t remote_max_message_;
    std::map<ChannelId, Channel> channels_;
    std::deque<Event> events_;
    std::deque<InFlight> in_flight_;
    std::size_t total_buffered_ = 0;
};

}  // namespace vd_rtc
