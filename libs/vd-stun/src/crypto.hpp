#pragma once
// The few primitives STUN message integrity needs, from OpenSSL.

#include <array>
#include <cstdint>
#include <initializer_list>
#include <span>

namespace vd_stun::crypto {

using Sha1Mac = std::array<std::uint8_t, 20>;

// HMAC-SHA1 over the concatenation of `parts`, so that a message can be
// authenticated with a patched header without copying it.
Sha1Mac hmac_sha1(std::span<const std::uint8_t> key, std::initializer_list<std::span<const std::uint8_t>> parts);
std::array<std::uint8_t, 16> md5(std::span<const std::uint8_t> data);
bool equal_constant_time(std::span<const std::uint8_t> a, std::span<const std::uint8_t> b);

}  // namespace vd_stun::crypto
