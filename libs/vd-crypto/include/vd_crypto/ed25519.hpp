#pragma once
// Strict Ed25519 verification (RFC 8032 with a canonical S, and neither the
// public key nor R of small order). The lenient form, as Debian's OpenSSL 3.0
// does it, accepts a forgery made for a small-order key, which would let
// anyone sign for such a key.

#include <cstdint>
#include <span>
#include <string_view>

namespace vd_crypto::ed25519 {

// True when `key` (32 bytes) is a point of the curve that is not of small order.
bool valid_key(std::span<const std::uint8_t> key);

// True when `signature` (64 bytes) is `key`'s (32 bytes) over `message`; any
// length fault or a key that is not a valid point gives false.
bool verify(std::span<const std::uint8_t> key, std::span<const std::uint8_t> message,
            std::span<const std::uint8_t> signature);
bool verify(std::span<const std::uint8_t> key, std::string_view message, std::span<const std::uint8_t> signature);

}  // namespace vd_crypto::ed25519
