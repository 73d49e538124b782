#pragma once
// WebSocket frames (RFC 6455, section 5) as a client sees them: writing
// masked frames, and reading the server's frames back into messages. No I/O
// here: bytes go in, messages come out, so the reader resumes wherever a read
// left off and can be fed arbitrary input.

#include <array>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace vd_signal::ws {

struct Limits {
    std::size_t read_buffer = 128 * 1024;  // bytes asked of the socket per read
    std::size_t write_buffer = 128 * 1024;  // queued output is written out once it reaches this
    std::size_t max_message = 1024 * 1024;
    std::size_t max_frame = 1024 * 1024;
};

enum class Opcode : std::uint8_t { Continuation = 0, Text = 1, Binary = 2, Close = 8, Ping = 9, Pong = 10 };

enum class MessageKind { Text, Binary, Ping, Pong, Close };

struct CloseFrame {
    std::uint16_t code = 0;
    std::string reason;
};

struct Message {
    MessageKind kind = MessageKind::Text;
    std::string payload;               // text, binary bytes, ping or pong data
    std::optional<CloseFrame> close;   // a Close with a status code
};

// Why the peer's bytes are not a valid frame sequence.
struct FrameError {
    enum class Kind { Protocol, Capacity, Utf8 };
    Kind kind;
    std::string text;
};

using MaskKey = std::array<std::uint8_t, 4>;

// Appends one frame; a client masks every frame it sends.
void encode_frame(std::vector<std::byte>& out, Opcode op, bool fin, std::span<const std::byte> payload,
                  const MaskKey& mask);
// XORs `data` with the key, starting at key position `offset`.
void apply_mask(std::span<std::byte> data, const MaskKey& mask, std::size_t offset = 0);

class Reader {
public:
    explicit Reader(Limits limits = {}) : limits_(limits) {}

    // Room for at least `n` more bytes at the end of the buffer; then `commit` what was put there.
    std::span<std::byte> prepare(std::size_t n);
    void commit(std::size_t n) { end_ += n; }
    void feed(std::span<const std::byte> bytes);

    // The next whole message, or nothing until more bytes arrive. After an
    // error the stream is beyond repair and the reader gives the same error again.
    std::expected<std::optional<Message>, FrameError> next();

    std::size_t buffered() const { return end_ - start_; }

private:
    std::expected<std::optional<Message>, FrameError> fail(FrameError::Kind kind, std::string text);

    Limits limits_;
    std::vector<std::byte> buf_;
    std::size_t start_ = 0, end_ = 0;
    // A fragmented message in progress.
    std::optional<MessageKind> partial_kind_;
    std::string partial_;
    std::optional<FrameError> failed_;
};

}  // namespace vd_signal::ws
