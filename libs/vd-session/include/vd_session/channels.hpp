#pragma once
// What the session needs of the WebRTC stack's data channels, as a small
// interface of its own so that the pacing and queueing above it can be run
// against a fake in tests. The stack's peer satisfies it through a thin
// adapter; nothing here knows SCTP.

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace vd_session {

using Bytes = std::vector<std::uint8_t>;

// The SCTP stream id the host gave the channel.
using ChannelId = std::uint16_t;

struct WriteResult {
    enum class Kind {
        Written,
        NotWritten,  // refused for now (the send buffer is full); try again later
        Error,
    };
    Kind kind = Kind::Written;
    std::string error;

    static WriteResult written() { return {Kind::Written, {}}; }
    static WriteResult not_written() { return {Kind::NotWritten, {}}; }
    static WriteResult failed(std::string text) { return {Kind::Error, std::move(text)}; }
};

class DataChannels {
public:
    virtual ~DataChannels() = default;
    // False once the channel has closed or was never opened.
    virtual bool has_channel(ChannelId id) const = 0;
    virtual std::size_t buffered_amount(ChannelId id) const = 0;
    // Over every channel: they all share the stack's one send buffer.
    virtual std::size_t buffered_total() const = 0;
    // The largest message the host takes (its a=max-message-size); 0: no limit.
    virtual std::uint64_t max_message_size() const = 0;
    virtual WriteResult write(ChannelId id, bool binary, std::span<const std::uint8_t> bytes) = 0;
};

}  // namespace vd_session
