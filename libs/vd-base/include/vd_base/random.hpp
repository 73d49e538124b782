#pragma once
// Bytes from the operating system's random source, for everything secret or
// unguessable (ICE credentials, DTLS serials, STUN transaction ids, WebSocket
// keys and masks). A source that cannot give them is a broken system: the
// call logs and ends the program rather than hand out predictable values.

#include <cstddef>
#include <cstdint>
#include <span>

namespace vd_base {

void random_bytes(std::span<std::uint8_t> out);
void random_bytes(std::span<std::byte> out);

// A random value of a trivially copyable integer type.
template <class T>
T random_value() {
    T value{};
    random_bytes(std::as_writable_bytes(std::span{&value, 1}));
    return value;
}

}  // namespace vd_base
