/*
 * Writes masked WebSocket frames and turns received bytes back into whole messages. encode_frame
 * appends to a caller's buffer; Reader goes the other way and refuses masked frames, so together
 * they serve the client's end. Bytes enter through feed, or prepare and commit, and next is called
 * until an empty optional asks for more input. Fragments gather in partial_ between calls, and the
 * first error is kept for good.
 */
#include "vd_signal/ws/frame.hpp"

#include "vd_base/utf8.hpp"

#include <fmt/format.h>

#include <cstring>

namespace vd_signal::ws {
namespace {

constexpr std::size_t kMaxControlPayload = 125;

// 1004 to 1006 and 1015 fall outside the ranges, so a Close that carries 1005 is a protocol error.
bool valid_close_code(std::uint16_t code) {
    if (code >= 1000 && code <= 1003) return true;
    if (code >= 1007 && code <= 1014) return true;
    return code >= 3000 && code <= 4999;
}

}  // namespace

// offset is the position of data[0] in the payload, so a payload can be masked in pieces: offset 3
// starts with mask[3], mask[0], mask[1]. A second call with the same arguments undoes the first.
void apply_mask(std::span<std::byte> data, const MaskKey& mask, std::size_t offset) {
    std::uint8_t rot[8];
    for (std::size_t i = 0; i < 8; ++i) rot[i] = mask[(offset + i) % 4];
    // Eight is a multiple of the mask's length, so one word fits every step; memcpy avoids
    // alignment demands.
    std::uint64_t wide;
    std::memcpy(&wide, rot, 8);
    std::size_t i = 0;
    auto* p = reinterpret_cast<std::uint8_t*>(data.data());
    for (; i + 8 <= data.size(); i += 8) {
        std::uint64_t w;
        std::memcpy(&w, p + i, 8);
        w ^= wide;
        std::memcpy(p + i, &w, 8);
    }
    for (; i < data.size(); ++i) p[i] ^= rot[i % 8];
}

// Appends without clearing out. payload must not point into out, whose storage the inserts may
// move.
void encode_frame(std::vector<std::byte>& out, Opcode op, bool fin, std::span<const std::byte> payload,
                  const MaskKey& mask) {
    std::uint8_t head[14];
    std::size_t n = 0;
    head[n++] = static_cast<std::uint8_t>((fin ? 0x80 : 0) | static_cast<std::uint8_t>(op));
    auto len = payload.size();
    // A payload of 300 bytes gives 0xFE, 0x01, 0x2C: the masked bit with 126, then the length,
    // high byte first.
    if (len < 126) {
        head[n++] = static_cast<std::uint8_t>(0x80 | len);
    } else if (len <= 0xFFFF) {
        head[n++] = 0x80 | 126;
        head[n++] = static_cast<std::uint8_t>(len >> 8);
        head[n++] = static_cast<std::uint8_t>(len);
    } else {
        head[n++] = 0x80 | 127;
        for (int s = 56; s >= 0; s -= 8) head[n++] = static_cast<std::uint8_t>(static_cast<std::uint64_t>(len) >> s);
    }
    std::memcpy(head + n, mask.data(), 4);
    n += 4;
    auto* h = reinterpret_cast<const std::byte*>(head);
    out.insert(out.end(), h, h + n);
    auto at = out.size();
    out.insert(out.end(), payload.begin(), payload.end());
    apply_mask(std::span{out}.subspan(at, len), mask);
}

// The returned bytes lie behind the unread ones and are valid until the next prepare. With a
// buffer of 10, start_ 6 and end_ 9, a request for 5 moves 3 bytes to the front and fits without
// growing.
std::span<std::byte> Reader::prepare(std::size_t n) {
    if (start_ == end_) start_ = end_ = 0;
    if (buf_.size() - end_ < n) {
        // Move the unread part to the front before growing.
        if (start_ > 0) {
            std::memmove(buf_.data(), buf_.data() + start_, end_ - start_);
            end_ -= start_;
            start_ = 0;
        }
        if (buf_.size() - end_ < n) buf_.resize(end_ + n);
    }
    return std::span{buf_}.subspan(end_, n);
}

void Reader::feed(std::span<const std::byte> bytes) {
    auto room = prepare(bytes.size());
    std::memcpy(room.data(), bytes.data(), bytes.size());
    commit(bytes.size());
}

std::expected<std::optional<Message>, FrameError> Reader::fail(FrameError::Kind kind, std::string text) {
    failed_ = FrameError{kind, std::move(text)};
    return std::unexpected(*failed_);
}

// Nothing is consumed until a frame is complete: nullopt leaves start_ alone, and the next call
// parses the same header again.
std::expected<std::optional<Message>, FrameError> Reader::next() {
    using K = FrameError::Kind;
    if (failed_) return std::unexpected(*failed_);
    for (;;) {
        auto avail = end_ - start_;
        const auto* p = reinterpret_cast<const std::uint8_t*>(buf_.data() + start_);
        if (avail < 2) return std::nullopt;
        bool fin = p[0] & 0x80;
        std::uint8_t rsv = p[0] & 0x70;
        std::uint8_t op = p[0] & 0x0F;
        bool masked = p[1] & 0x80;
        std::uint64_t len = p[1] & 0x7F;
        std::size_t head = 2;
        if (rsv != 0) return fail(K::Protocol, "Reserved bits are non-zero");
        if (masked) return fail(K::Protocol, "Received a masked frame from server");
        if (len == 126) {
            if (avail < 4) return std::nullopt;
            len = (std::uint64_t{p[2]} << 8) | p[3];
            head = 4;
        } else if (len == 127) {
            if (avail < 10) return std::nullopt;
            len = 0;
            for (int i = 0; i < 8; ++i) len = (len << 8) | p[2 + i];
            head = 10;
            if (len >> 63) return fail(K::Protocol, "Invalid frame length");
        }
        bool control = op & 0x08;
        if (control) {
            if (op > 10) return fail(K::Protocol, fmt::format("Unknown control frame type {}", op));
            if (!fin) return fail(K::Protocol, "Fragmented control frame");
            if (len > kMaxControlPayload) return fail(K::Protocol, "Control frame too big (payload must be 125 bytes or less)");
        } else if (op > 2) {
            return fail(K::Protocol, fmt::format("Unknown data frame type {}", op));
        }
        // Tested before waiting for the payload, so an oversized frame fails on its header alone.
        if (len > limits_.max_frame)
            return fail(K::Capacity, fmt::format("Message too long: {} > {}", len, limits_.max_frame));
        // avail is at least head here, so the subtraction can't wrap.
        if (avail - head < len) return std::nullopt;

        std::string_view payload{reinterpret_cast<const char*>(p + head), static_cast<std::size_t>(len)};
        // Only the index moves; the payload view still points at intact bytes.
        start_ += head + static_cast<std::size_t>(len);

        // Control frames may come between fragments, so this branch leaves partial_ and
        // partial_kind_ untouched.
        if (control) {
            Message m;
            if (op == static_cast<std::uint8_t>(Opcode::Ping)) {
                m.kind = MessageKind::Ping;
                m.payload = payload;
            } else if (op == static_cast<std::uint8_t>(Opcode::Pong)) {
                m.kind = MessageKind::Pong;
                m.payload = payload;
            } else {
                m.kind = MessageKind::Close;
                // One byte is half a code. An empty payload is accepted and leaves close unset;
                // 0x03 0xE8 reads as 1000.
                if (payload.size() == 1) return fail(K::Protocol, "Invalid close sequence");
                if (payload.size() >= 2) {
                    auto code = static_cast<std::uint16_t>((static_cast<std::uint8_t>(payload[0]) << 8) |
                                                           static_cast<std::uint8_t>(payload[1]));
                    if (!valid_close_code(code)) return fail(K::Protocol, fmt::format("Invalid close code {}", code));
                    auto reason = payload.substr(2);
                    if (!vd_base::utf8::valid(reason)) return fail(K::Utf8, "UTF-8 encoding error in the close reason");
                    m.close = CloseFrame{code, std::string{reason}};
                }
            }
            return m;
        }

        if (op == static_cast<std::uint8_t>(Opcode::Continuation)) {
            // partial_kind_ is set exactly while a message is open, which tells a stray
            // continuation from a wanted one.
            if (!partial_kind_) return fail(K::Protocol, "Continue frame but nothing to continue");
            if (partial_.size() + payload.size() > limits_.max_message)
                return fail(K::Capacity, fmt::format("Message too long: {} > {}", partial_.size() + payload.size(),
                                                     limits_.max_message));
            partial_.append(payload);
        } else {
            if (partial_kind_)
                return fail(K::Protocol, "While waiting for a continuation frame a new data frame was received");
            if (payload.size() > limits_.max_message)
                return fail(K::Capacity, fmt::format("Message too long: {} > {}", payload.size(), limits_.max_message));
            partial_kind_ = op == static_cast<std::uint8_t>(Opcode::Text) ? MessageKind::Text : MessageKind::Binary;
            partial_.assign(payload);
        }
        if (!fin) continue;

        Message m{*partial_kind_, std::move(partial_), std::nullopt};
        partial_kind_.reset();
        partial_.clear();
        // Checked on the joined text, as a character may be split between two fragments.
        if (m.kind == MessageKind::Text && !vd_base::utf8::valid(m.payload)) return fail(K::Utf8, "UTF-8 encoding error");
        return m;
    }
}

}  // namespace vd_signal::ws
