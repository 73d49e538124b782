#include "vd_crypto/ed25519.hpp"

#include "sodium.hpp"

namespace vd_crypto::ed25519 {

bool valid_key(std::span<const std::uint8_t> key) {
    detail::sodium();
    // The point check refuses small-order and non-canonical encodings too.
    return key.size() == crypto_sign_PUBLICKEYBYTES && crypto_core_ed25519_is_valid_point(key.data()) == 1;
}

bool verify(std::span<const std::uint8_t> key, std::span<const std::uint8_t> message,
            std::span<const std::uint8_t> signature) {
    if (!valid_key(key) || signature.size() != crypto_sign_BYTES) return false;
    // libsodium's verify refuses a non-canonical S and a small-order R.
    return crypto_sign_verify_detached(signature.data(), message.data(), message.size(), key.data()) == 0;
}

bool verify(std::span<const std::uint8_t> key, std::string_view message, std::span<const std::uint8_t> signature) {
    return verify(key, std::span{reinterpret_cast<const std::uint8_t*>(message.data()), message.size()}, signature);
}

}  // namespace vd_crypto::ed25519
