// Device keys: the key pair of a seed, signatures, and the strict check that
// refuses what a lax Ed25519 check would let through.

#include "vd_cloud/keys.hpp"

#include "vd_base/base64.hpp"

#include <gtest/gtest.h>

#include <sodium.h>

namespace vd_cloud {
namespace {

std::array<std::uint8_t, 32> seed_of(std::uint8_t b) {
    std::array<std::uint8_t, 32> s{};
    s.fill(b);
    return s;
}

TEST(DeviceKeys, a_seed_gives_the_same_key_pair_and_signatures_that_check_out) {
    auto key = SigningKey::from_seed(seed_of(7));
    EXPECT_EQ(key.public_base64(), SigningKey::from_seed(seed_of(7)).public_base64());
    EXPECT_EQ(key.public_base64().size(), 44u);
    EXPECT_EQ(key.seed_base64(), vd_base::base64::encode(seed_of(7)));
    auto sig = key.sign("vorn-cloud-auth-v1\ns1\nanswer\nv=0");
    EXPECT_EQ(sig.size(), 88u);
    EXPECT_TRUE(guard::verify(key.public_base64(), "vorn-cloud-auth-v1\ns1\nanswer\nv=0", sig));
    EXPECT_FALSE(guard::verify(key.public_base64(), "vorn-cloud-auth-v1\ns2\nanswer\nv=0", sig));
    EXPECT_FALSE(guard::verify(SigningKey::from_seed(seed_of(8)).public_base64(), "vorn-cloud-auth-v1\ns1\nanswer\nv=0", sig));
    EXPECT_NE(SigningKey::generate().public_base64(), SigningKey::generate().public_base64());
}

TEST(DeviceKeys, the_check_refuses_malformed_keys_and_signatures) {
    auto key = SigningKey::from_seed(seed_of(1));
    const std::string msg = "m";
    auto sig = key.sign(msg);
    auto sig_bytes = *vd_base::base64::decode(sig);

    std::vector<std::uint8_t> short_sig(sig_bytes.begin(), sig_bytes.end() - 1);
    // S + L: the same signature with a non-canonical scalar.
    std::vector<std::uint8_t> high_s = sig_bytes;
    static const std::uint8_t L[32] = {0xed, 0xd3, 0xf5, 0x5c, 0x1a, 0x63, 0x12, 0x58, 0xd6, 0x9c, 0xf7,
                                       0xa2, 0xde, 0xf9, 0xde, 0x14, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
                                       0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x10};
    unsigned carry = 0;
    for (int i = 0; i < 32; ++i) {
        unsigned v = high_s[32 + i] + L[i] + carry;
        high_s[32 + i] = static_cast<std::uint8_t>(v);
        carry = v >> 8;
    }
    // A key of small order (the identity point) with the "signature" R = identity, S = 0,
    // which a check without the small-order rule accepts for every message.
    std::array<std::uint8_t, 32> identity{};
    identity[0] = 1;
    std::array<std::uint8_t, 64> forged{};
    forged[0] = 1;
    // 32 bytes that are not the encoding of a curve point.
    std::array<std::uint8_t, 32> not_a_point{};
    not_a_point.fill(0xff);
    not_a_point[31] = 0x7f;

    struct Case {
        const char* what;
        std::string key, signature;
    };
    const std::vector<Case> cases{
        {"signature of 63 bytes", key.public_base64(), vd_base::base64::encode(short_sig)},
        {"non-canonical S", key.public_base64(), vd_base::base64::encode(high_s)},
        {"small-order key", vd_base::base64::encode(identity), vd_base::base64::encode(forged)},
        {"key not a point", vd_base::base64::encode(not_a_point), sig},
        {"key without padding", key.public_base64().substr(0, 43), sig},
        {"key of 31 bytes", vd_base::base64::encode(std::span(identity).first(31)), sig},
        {"signature not Base64", key.public_base64(), "!" + sig.substr(1)},
    };
    for (const auto& c : cases) EXPECT_FALSE(guard::verify(c.key, msg, c.signature)) << c.what;
    EXPECT_TRUE(guard::verify(key.public_base64(), msg, sig));
}

}  // namespace
}  // namespace vd_cloud
