#pragma once
// Ed25519 for device keys, on libsodium: this computer's signing key, and the
// strict check of another device's signature. Strict means canonical
// signatures only and no small-order key or R: a small-order public key would
// make a forged signature verify.

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace vd_cloud {

class SigningKey {
public:
    // The key pair of a 32-byte secret seed (RFC 8032).
    static SigningKey from_seed(const std::array<std::uint8_t, 32>& seed);
    // A new seed from the system's randomness; throws std::runtime_error
    // ("OS randomness") when there is none, which ends the caller's work.
    static SigningKey generate();

    SigningKey(const SigningKey&) = default;
    SigningKey& operator=(const SigningKey&) = default;
    ~SigningKey();

    // The seed in standard Base64: what the store keeps. Never logged.
    std::string seed_base64() const;
    // The public key in standard Base64: what the service registers.
    std::string public_base64() const;
    // The 64-byte signature of `message` in standard Base64.
    std::string sign(std::string_view message) const;

private:
    SigningKey() = default;
    std::array<std::uint8_t, 32> seed_{};
    std::array<std::uint8_t, 32> public_{};
    std::array<std::uint8_t, 64> secret_{};  // libsodium's form: seed then public key
};

namespace guard {

// True when `signature` (Base64 of 64 bytes) is `key`'s (Base64 of 32 bytes)
// over `message`. Any decoding or length fault, a key that is not a point or
// is of small order, or a non-canonical signature gives false.
bool verify(std::string_view key, std::string_view message, std::string_view signature);

}  // namespace guard
}  // namespace vd_cloud
