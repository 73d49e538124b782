/*
 * Passes each call on to whichever stream the variant holds. Reads and writes have the same
 * signature on both kinds, so one generic visitor serves them; flush, pending_output and
 * buffered_input reach only a TLS stream and answer at once for plain TCP.
 */
#include "vd_net/stream.hpp"

namespace vd_net {

std::expected<std::size_t, Error> Stream::read(std::span<std::byte> into) {
    return std::visit([&](auto& s) { return s.read(into); }, s_);
}

std::expected<std::size_t, Error> Stream::write(std::span<const std::byte> bytes) {
    return std::visit([&](auto& s) { return s.write(bytes); }, s_);
}

std::expected<void, Error> Stream::write_all(std::span<const std::byte> bytes) {
    return std::visit([&](auto& s) { return s.write_all(bytes); }, s_);
}

std::expected<void, Error> Stream::flush() {
    if (auto* t = std::get_if<TlsStream>(&s_)) return t->flush();
    return {};
}

std::size_t Stream::pending_output() const {
    if (auto* t = std::get_if<TlsStream>(&s_)) return t->pending_output();
    return 0;
}

bool Stream::buffered_input() const {
    if (auto* t = std::get_if<TlsStream>(&s_)) return t->buffered_input();
    return false;
}

// Settings made through this reference also govern a TLS stream, whose records pass through the
// same socket.
TcpStream& Stream::tcp() {
    if (auto* t = std::get_if<TlsStream>(&s_)) return t->tcp();
    return std::get<TcpStream>(s_);
}

const TcpStream& Stream::tcp() const {
    if (auto* t = std::get_if<TlsStream>(&s_)) return t->tcp();
    return std::get<TcpStream>(s_);
}

}  // namespace vd_net
