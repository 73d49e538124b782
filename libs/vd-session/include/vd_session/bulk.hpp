#pragma once
// Clipboard and file messages can be large and come in bursts; written all at
// once they would fill the stack's shared send buffer and hold back input and
// microphone messages behind them. The session therefore writes them one per
// turn, and only while the channel's own buffer stays within a bound.

#include "vd_session/budget.hpp"
#include "vd_session/channels.hpp"

#include <cstddef>
#include <deque>
#include <optional>

namespace vd_session {

struct BulkMessage {
    bool binary = true;
    Bytes bytes;
};

using BulkQueue = std::deque<BulkMessage>;

// The bound the session loop uses for both bulk queues.
inline constexpr std::size_t bulk_buffer_limit = 262'144;

// The stack's send buffer over all channels: two bulk channels at their bound
// and the live messages beside them.
inline constexpr std::size_t send_buffer_limit = 1'048'576;

// Bulk writes leave this much of the send buffer free, so that "input" and
// "mic" messages always fit: a key-up refused behind a file transfer would
// leave the key held on the host. It holds seconds of microphone packets and
// far more input than a person types while the link is stalled.
inline constexpr std::size_t live_reserve = 65'536;

// Writes or gives up at most the front message of `queue` on the channel in
// `slot`; true when a message left the queue that way. A message waits while
// it does not fit under `limit` on its channel or under the send buffer less
// the live reserve. A message that can never be written (longer than the
// host takes, than `limit` or than the bulk share of the send buffer) is
// logged and dropped. With no channel (never opened, or closed) the whole
// queue is dropped. Every byte that leaves the queue is given back to
// `budget` when there is one.
bool write_bulk(DataChannels& stack, std::optional<ChannelId> slot, BulkQueue& queue, std::size_t limit,
                Budget* budget);

}  // namespace vd_session
