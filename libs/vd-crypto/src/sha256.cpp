#include "vd_crypto/sha256.hpp"

#include "sodium.hpp"

#include <array>

namespace vd_crypto {

std::string sha256_hex(std::span<const std::uint8_t> bytes) {
    detail::sodium();
    std::array<unsigned char, crypto_hash_sha256_BYTES> digest{};
    crypto_hash_sha256(digest.data(), bytes.data(), bytes.size());
    static constexpr char hex[] = "0123456789abcdef";
    std::string out;
    out.reserve(digest.size() * 2);
    for (unsigned char b : digest) {
        out.push_back(hex[b >> 4]);
        out.push_back(hex[b & 0xF]);
    }
    return out;
}

}  // namespace vd_crypto
