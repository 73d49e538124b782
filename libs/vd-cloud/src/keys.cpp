/*
 * Makes Ed25519 signing keys, signs with them and checks signatures, with keys and signatures
 * passed as base64 text. A random key is a random seed put through from_seed, so the stored seed
 * alone is enough to rebuild the key pair.
 */
#include "vd_cloud/keys.hpp"

#include "vd_base/base64.hpp"
#include "vd_base/random.hpp"
#include "vd_crypto/ed25519.hpp"

#include <sodium.h>

#include <mutex>
#include <stdexcept>


namespace vd_cloud {
namespace {

void sodium() {
    static std::once_flag once;
    std::call_once(once, [] {
        // When this throws, call_once doesn't count the call as done, so the next key tries again.
        if (sodium_init() < 0) throw std::runtime_error("libsodium could not start");
    });
}

}  // namespace

SigningKey SigningKey::from_seed(const std::array<std::uint8_t, 32>& seed) {
    sodium();
    SigningKey k;
    k.seed_ = seed;
    crypto_sign_seed_keypair(k.public_.data(), k.secret_.data(), k.seed_.data());
    return k;
}

SigningKey SigningKey::generate() {
    std::array<std::uint8_t, 32> seed{};
    vd_base::random_bytes(seed);
    auto k = from_seed(seed);
    // The key holds its own copy of the seed by now; sodium_memzero is used because a plain memset
    // of a dying array may be optimised away.
    sodium_memzero(seed.data(), seed.size());
    return k;
}

SigningKey::~SigningKey() {
    sodium_memzero(seed_.data(), seed_.size());
    sodium_memzero(secret_.data(), secret_.size());
}

std::string SigningKey::seed_base64() const { return vd_base::base64::encode(seed_); }

std::string SigningKey::public_base64() const { return vd_base::base64::encode(public_); }

std::string SigningKey::sign(std::string_view message) const {
    std::array<std::uint8_t, crypto_sign_BYTES> sig{};
    crypto_sign_detached(sig.data(), nullptr, reinterpret_cast<const unsigned char*>(message.data()), message.size(),
                         secret_.data());
    return vd_base::base64::encode(sig);
}

namespace guard {

bool verify(std::string_view key, std::string_view message, std::string_view signature) {
    auto k = vd_base::base64::decode(key);
    auto s = vd_base::base64::decode(signature);
    // Text that isn't valid base64 gives false, the same as a wrong signature.
    return k && s && vd_crypto::ed25519::verify(*k, message, *s);
}

}  // namespace guard
}  // namespace vd_cloud
