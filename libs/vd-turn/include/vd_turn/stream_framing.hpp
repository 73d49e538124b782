#pragma once
// TURN over a stream (RFC 5766 section 11): STUN messages and ChannelData
// back to back, each padded to a multiple of 4 bytes. The reader cuts the
// stream into frames again; the writer side is only the padding, since a
// datagram already is one frame.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <variant>
#include <vector>

namespace vd_turn::stream_framing {

constexpr std::size_t padded(std::size_t n) { return (n + 3) & ~std::size_t{3}; }

struct InvalidHeader {};

// Frames as they come off the stream, without their padding.
class FrameReader {
public:
    // Room for `n` more bytes at the end of the queue, to read into directly;
    // `commit` then says how many arrived.
    std::span<std::uint8_t> writable(std::size_t n);
    void commit(std::size_t n);
    void append(std::span<const std::uint8_t> bytes);

    // The next whole frame (valid until the queue is changed by writable,
    // append or compact), nothing
    // when more bytes are needed, or InvalidHeader when the stream cannot be
    // TURN: a first byte of 0x80 or more, or a STUN length that is not a
    // multiple of 4. After InvalidHeader the stream is unusable.
    std::variant<std::monostate, std::span<const std::uint8_t>, InvalidHeader> next();

    // Moves the unread partial frame to the front of the queue.
    void compact();
    std::size_t queued() const { return buffer_.size() - start_; }

private:
    std::vector<std::uint8_t> buffer_;
    std::size_t start_ = 0;
    std::size_t pending_room_ = 0;
};

}  // namespace vd_turn::stream_framing
