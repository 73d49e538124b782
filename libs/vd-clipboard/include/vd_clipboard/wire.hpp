#pragma once
// The clipboard messages of the "clipboard" data channel: a 16-byte header
// (version 1, kind, transfer id, a value) and a payload. A copy goes out as
// a JSON manifest of its items' types and sizes, then its data cut into
// chunks that fill 65536-byte messages; a hello says whether the sender
// takes copies. Pure data handling: no threads, no platform calls.

#include "vd_clipboard/item.hpp"

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <variant>
#include <vector>

namespace vd_clipboard::wire {

inline constexpr std::size_t HEADER_SIZE = 16;
inline constexpr std::size_t MESSAGE_SIZE = 65536;
inline constexpr std::size_t CHUNK_SIZE = MESSAGE_SIZE - HEADER_SIZE;

enum class Kind : std::uint8_t { Manifest = 1, Chunk = 2, Hello = 3 };

Bytes encode_message(Kind kind, std::uint32_t transfer, std::uint32_t value, std::span<const std::uint8_t> payload);
Bytes hello(bool receive);
// The manifest first, then the chunks in offset order.
std::vector<Bytes> encode(std::uint32_t transfer, const Items& items);

struct Hello {
    bool receive = false;
};
struct Nothing {};
struct Copy {
    std::uint32_t transfer = 0;
    Items items;
};
using Incoming = std::variant<Hello, Nothing, Copy>;

struct WireError {
    enum class Kind { ShortMessage, BadManifest, TooLarge, ChunkOutOfPlace } kind;
    std::uint64_t size = 0;      // too large: the offending size; out of place: the chunk's offset
    std::uint64_t expected = 0;  // out of place: the bytes received so far

    std::string text() const;
    bool operator==(const WireError&) const = default;
};

// One peer's receiving side: at most one open transfer, whose buffer is
// reserved once at the manifest's total and filled in place.
class Receiver {
public:
    std::expected<Incoming, WireError> accept(std::span<const std::uint8_t> message);

    std::optional<std::uint32_t> open_transfer() const;

private:
    struct Entry {
        std::string type;
        std::uint64_t size = 0;
    };
    struct Transfer {
        std::uint32_t id = 0;
        std::vector<Entry> entries;
        Bytes data;
        std::uint64_t total = 0;
    };
    Copy complete(Transfer transfer);
    std::optional<Transfer> open_;
};

std::string size_text(std::uint64_t bytes);
std::string summary(const Items& items);

}  // namespace vd_clipboard::wire
