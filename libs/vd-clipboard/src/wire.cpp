#include "vd_clipboard/wire.hpp"

#include <vd_base/json.hpp>
#include <vd_base/log.hpp>

#include <fmt/format.h>

#include <cstring>
#include <limits>
#include <type_traits>

namespace vd_clipboard::wire {

namespace {

struct HelloJson {
    bool receive = false;
};
constexpr auto json_record(std::type_identity<HelloJson>) {
    using namespace vd_base::json::fields;
    return vd_base::json::record(required("receive", &HelloJson::receive));
}

struct EntryJson {
    std::string type;
    std::uint64_t size = 0;
};
constexpr auto json_record(std::type_identity<EntryJson>) {
    using namespace vd_base::json::fields;
    return vd_base::json::record(required("type", &EntryJson::type), required("size", &EntryJson::size));
}

struct ManifestJson {
    std::vector<EntryJson> items;
};
constexpr auto json_record(std::type_identity<ManifestJson>) {
    using namespace vd_base::json::fields;
    return vd_base::json::record(required("items", &ManifestJson::items));
}

std::uint32_t read_u32(std::span<const std::uint8_t> m, std::size_t at) {
    return static_cast<std::uint32_t>(m[at]) | static_cast<std::uint32_t>(m[at + 1]) << 8 |
           static_cast<std::uint32_t>(m[at + 2]) << 16 | static_cast<std::uint32_t>(m[at + 3]) << 24;
}

void put_u32(std::uint8_t* out, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) out[i] = static_cast<std::uint8_t>(v >> (8 * i));
}

void put_header(std::uint8_t* out, Kind kind, std::uint32_t transfer, std::uint32_t value) {
    std::memset(out, 0, HEADER_SIZE);
    out[0] = 1;
    out[1] = static_cast<std::uint8_t>(kind);
    put_u32(out + 4, transfer);
    put_u32(out + 8, value);
}

std::string_view as_text(std::span<const std::uint8_t> bytes) {
    return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

}  // namespace

Bytes encode_message(Kind kind, std::uint32_t transfer, std::uint32_t value, std::span<const std::uint8_t> payload) {
    Bytes out(HEADER_SIZE + payload.size());
    put_header(out.data(), kind, transfer, value);
    if (!payload.empty()) std::memcpy(out.data() + HEADER_SIZE, payload.data(), payload.size());
    return out;
}

Bytes hello(bool receive) {
    auto json = vd_base::json::to_text(HelloJson{receive});
    return encode_message(Kind::Hello, 0, 0, to_bytes(json));
}

std::vector<Bytes> encode(std::uint32_t transfer, const Items& items) {
    ManifestJson manifest;
    std::uint64_t total = 0;
    for (const auto& item : items) {
        manifest.items.push_back({item.mime, item.data.size()});
        total += item.data.size();
    }
    std::vector<Bytes> out;
    out.reserve(1 + (total + CHUNK_SIZE - 1) / CHUNK_SIZE);
    out.push_back(encode_message(Kind::Manifest, transfer, static_cast<std::uint32_t>(total),
                                 to_bytes(vd_base::json::to_text(manifest))));

    Bytes piece;
    std::uint64_t offset = 0;
    auto start_piece = [&] {
        piece.assign(HEADER_SIZE, 0);
        piece.reserve(MESSAGE_SIZE);
    };
    auto emit = [&] {
        put_header(piece.data(), Kind::Chunk, transfer, static_cast<std::uint32_t>(offset));
        offset += piece.size() - HEADER_SIZE;
        out.push_back(std::move(piece));
        start_piece();
    };
    start_piece();
    for (const auto& item : items) {
        std::size_t at = 0;
        while (at < item.data.size()) {
            std::size_t room = MESSAGE_SIZE - piece.size();
            std::size_t n = std::min(room, item.data.size() - at);
            piece.insert(piece.end(), item.data.begin() + static_cast<std::ptrdiff_t>(at),
                         item.data.begin() + static_cast<std::ptrdiff_t>(at + n));
            at += n;
            if (piece.size() == MESSAGE_SIZE) emit();
        }
    }
    if (piece.size() > HEADER_SIZE) emit();
    return out;
}

std::string WireError::text() const {
    switch (kind) {
        case Kind::ShortMessage: return "message shorter than its header";
        case Kind::BadManifest: return "bad manifest";
        case Kind::TooLarge: return fmt::format("copy too large ({})", size_text(size));
        case Kind::ChunkOutOfPlace: return fmt::format("chunk at {}, expected {}", size, expected);
    }
    return {};
}

std::optional<std::uint32_t> Receiver::open_transfer() const {
    if (!open_) return std::nullopt;
    return open_->id;
}

Copy Receiver::complete(Transfer transfer) {
    Copy copy{transfer.id, {}};
    copy.items.reserve(transfer.entries.size());
    std::size_t at = 0;
    for (std::size_t i = 0; i < transfer.entries.size(); ++i) {
        auto& entry = transfer.entries[i];
        const auto begin = transfer.data.begin() + static_cast<std::ptrdiff_t>(at);
        if (i + 1 == transfer.entries.size() && at == 0) {
            // The buffer is this item's alone (it holds exactly the manifest's
            // sizes): a copy of one image takes it rather than a second 32 MiB.
            copy.items.push_back({std::move(entry.type), std::move(transfer.data)});
            break;
        }
        at += static_cast<std::size_t>(entry.size);
        copy.items.push_back({std::move(entry.type), Bytes(begin, transfer.data.begin() + static_cast<std::ptrdiff_t>(at))});
    }
    return copy;
}

std::expected<Incoming, WireError> Receiver::accept(std::span<const std::uint8_t> message) {
    using Error = WireError::Kind;
    if (message.size() < HEADER_SIZE) return std::unexpected(WireError{Error::ShortMessage});
    if (message[0] != 1) return Nothing{};
    const std::uint32_t transfer = read_u32(message, 4);
    const std::uint32_t value = read_u32(message, 8);
    const auto payload = message.subspan(HEADER_SIZE);

    switch (static_cast<Kind>(message[1])) {
        case Kind::Hello: {
            auto h = vd_base::json::from_text<HelloJson>(as_text(payload));
            if (!h) return std::unexpected(WireError{Error::BadManifest});
            return Hello{h->receive};
        }
        case Kind::Manifest: {
            if (auto old = std::exchange(open_, std::nullopt)) {
                vd_base::log::debug("vd_clipboard::wire", "clipboard: copy {} superseded by {} after {} of {}", old->id,
                                    transfer, size_text(old->data.size()), size_text(old->total));
            }
            auto m = vd_base::json::from_text<ManifestJson>(as_text(payload));
            if (!m) return std::unexpected(WireError{Error::BadManifest});
            std::uint64_t sum = 0;
            for (const auto& e : m->items) {
                if (e.size > std::numeric_limits<std::uint64_t>::max() - sum) {
                    return std::unexpected(WireError{Error::BadManifest});
                }
                sum += e.size;
            }
            if (sum != value) return std::unexpected(WireError{Error::BadManifest});
            if (value > SIZE_LIMIT) return std::unexpected(WireError{Error::TooLarge, value});
            Transfer t{transfer, {}, {}, value};
            t.entries.reserve(m->items.size());
            for (auto& e : m->items) t.entries.push_back({std::move(e.type), e.size});
            if (value == 0) return complete(std::move(t));
            t.data.reserve(value);
            open_ = std::move(t);
            return Nothing{};
        }
        case Kind::Chunk: {
            if (!open_ || open_->id != transfer) return Nothing{};
            const std::uint64_t received = open_->data.size();
            if (value != received) {
                open_.reset();
                return std::unexpected(WireError{Error::ChunkOutOfPlace, value, received});
            }
            const std::uint64_t end = received + payload.size();
            if (end > open_->total) {
                open_.reset();
                return std::unexpected(WireError{Error::TooLarge, end});
            }
            open_->data.insert(open_->data.end(), payload.begin(), payload.end());
            if (open_->data.size() < open_->total) return Nothing{};
            auto done = std::move(*open_);
            open_.reset();
            return complete(std::move(done));
        }
    }
    return Nothing{};
}

std::string size_text(std::uint64_t bytes) {
    if (bytes < 1000) return fmt::format("{} B", bytes);
    if (bytes < 1000000) return fmt::format("{:.1f} KB", static_cast<double>(bytes) / 1000.0);
    return fmt::format("{:.1f} MB", static_cast<double>(bytes) / 1000000.0);
}

std::string summary(const Items& items) {
    if (items.empty()) return "nothing";
    std::string out;
    for (const auto& item : items) {
        if (!out.empty()) out += ", ";
        out += item.mime;
        out += ' ';
        out += size_text(item.data.size());
    }
    return out;
}

}  // namespace vd_clipboard::wire
