// SHA-256 against the standard's vectors, and the strict signature check on
// a real signature and on the small-order forgery a lenient check accepts.

#include "vd_crypto/ed25519.hpp"
#include "vd_crypto/sha256.hpp"

#include <gtest/gtest.h>

#include <sodium.h>

#include <array>
#include <string_view>

namespace {

std::span<const std::uint8_t> bytes(std::string_view s) {
    return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

TEST(Sha256, matches_the_standard_vectors) {
    EXPECT_EQ(vd_crypto::sha256_hex(bytes("")), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
    EXPECT_EQ(vd_crypto::sha256_hex(bytes("abc")), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
}

TEST(Ed25519, verifies_a_real_signature_and_refuses_a_small_order_forgery) {
    ASSERT_GE(sodium_init(), 0);
    std::array<std::uint8_t, 32> pk{};
    std::array<std::uint8_t, 64> sk{};
    crypto_sign_keypair(pk.data(), sk.data());
    std::array<std::uint8_t, 64> sig{};
    crypto_sign_detached(sig.data(), nullptr, bytes("installer").data(), 9, sk.data());
    EXPECT_TRUE(vd_crypto::ed25519::verify(pk, "installer", sig));
    EXPECT_FALSE(vd_crypto::ed25519::verify(pk, "installer!", sig));
    EXPECT_FALSE(vd_crypto::ed25519::verify(std::span(pk).first(31), "installer", sig));

    // The identity point as the key with R = identity, S = 0: a lenient check
    // takes it for a signature of every message.
    std::array<std::uint8_t, 32> identity{};
    identity[0] = 1;
    std::array<std::uint8_t, 64> forged{};
    forged[0] = 1;
    EXPECT_FALSE(vd_crypto::ed25519::valid_key(identity));
    EXPECT_FALSE(vd_crypto::ed25519::verify(identity, "anything", forged));
    EXPECT_TRUE(vd_crypto::ed25519::valid_key(pk));
}

}  // namespace
