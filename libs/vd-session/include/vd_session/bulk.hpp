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

// Writes or gives up at most the front message of `queue` on the channel in
// `slot`; true when a message left the queue that way. A message that does
// not fit under `limit` waits, except when the channel's buffer is empty: a
// message longer than the limit then goes out alone rather than never. With
// no channel (never opened, or closed) the whole queue is dropped. Every byte
// that leaves the queue is given back to `budget` when there is one.
bool write_bulk(DataChannels& stack, std::optional<ChannelId> slot, BulkQueue& queue, std::size_t limit,
                Budget* budget);

}  // namespace vd_session
