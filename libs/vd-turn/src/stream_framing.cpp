/*
 * Cuts a TCP byte stream into STUN messages and ChannelData frames. Bytes enter through `writable`
 * followed by `commit`, or through `append`; `next` then gives views into the buffer until no
 * complete frame is left, and `compact` drops what was consumed. A view is good until the buffer
 * is next resized or shifted, so frames must be used before `compact` or another write.
 */
#include "vd_turn/stream_framing.hpp"

#include <algorithm>

namespace vd_turn::stream_framing {

std::span<std::uint8_t> FrameReader::writable(std::size_t n) {
    auto used = buffer_.size();
    buffer_.resize(used + n);
    pending_room_ = n;
    return {buffer_.data() + used, n};
}

void FrameReader::commit(std::size_t n) {
    // `writable` grew the buffer by its whole size; keep only what arrived.
    buffer_.resize(buffer_.size() - (pending_room_ - n));
    pending_room_ = 0;
}

void FrameReader::append(std::span<const std::uint8_t> bytes) { buffer_.insert(buffer_.end(), bytes.begin(), bytes.end()); }

std::variant<std::monostate, std::span<const std::uint8_t>, InvalidHeader> FrameReader::next() {
    if (queued() < 4) return std::monostate{};
    const std::uint8_t* p = buffer_.data() + start_;
    std::size_t length = static_cast<std::size_t>((p[2] << 8) | p[3]);
    std::size_t size = 0;
    // The first byte tells the kinds apart. A STUN length leaves out its 20-byte header and is a
    // multiple of four; a ChannelData length of 5 gives a 9-byte frame.
    if (p[0] <= 0x3F) {
        if (length % 4 != 0) return InvalidHeader{};
        size = 20 + length;
    } else if (p[0] <= 0x7F) {
        size = 4 + length;
    } else {
        return InvalidHeader{};
    }
    // The padding must have arrived too, or its bytes would later be read as a header.
    if (queued() < padded(size)) return std::monostate{};
    std::span<const std::uint8_t> frame{p, size};
    start_ += padded(size);
    return frame;
}

void FrameReader::compact() {
    if (start_ == 0) return;
    std::copy(buffer_.begin() + static_cast<std::ptrdiff_t>(start_), buffer_.end(), buffer_.begin());
    buffer_.resize(buffer_.size() - start_);
    start_ = 0;
}

}  // namespace vd_turn::stream_framing
