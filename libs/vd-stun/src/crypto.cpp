#include "crypto.hpp"

#include "vd_base/log.hpp"

#include <openssl/core_names.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/params.h>

#include <cstdlib>
#include <memory>

namespace vd_stun::crypto {
namespace {

[[noreturn]] void fail(const char* what) {
    // Without working primitives no message could be authenticated or told
    // apart from a forgery; carrying on would be worse than stopping.
    vd_base::log::error("vd_turn::crypto", "turn: {} failed", what);
    std::abort();
}

// Fetched once: the provider lookup costs more than the MAC of a short message.
EVP_MAC* hmac() {
    static EVP_MAC* mac = [] {
        EVP_MAC* m = EVP_MAC_fetch(nullptr, OSSL_MAC_NAME_HMAC, nullptr);
        if (m == nullptr) fail("HMAC lookup");
        return m;
    }();
    return mac;
}

struct CtxFree {
    void operator()(EVP_MAC_CTX* c) const { EVP_MAC_CTX_free(c); }
};

// One context per thread, its digest chosen once and re-keyed for each
// message: setting the digest parameter is most of the cost of a fresh one.
EVP_MAC_CTX* hmac_sha1_context() {
    thread_local std::unique_ptr<EVP_MAC_CTX, CtxFree> ctx = [] {
        std::unique_ptr<EVP_MAC_CTX, CtxFree> c{EVP_MAC_CTX_new(hmac())};
        char digest[] = "SHA1";
        OSSL_PARAM params[] = {OSSL_PARAM_construct_utf8_string(OSSL_MAC_PARAM_DIGEST, digest, 0), OSSL_PARAM_construct_end()};
        if (!c || EVP_MAC_CTX_set_params(c.get(), params) != 1) fail("HMAC-SHA1 context");
        return c;
    }();
    return ctx.get();
}

}  // namespace

Sha1Mac hmac_sha1(std::span<const std::uint8_t> key, std::initializer_list<std::span<const std::uint8_t>> parts) {
    auto* ctx = hmac_sha1_context();
    if (EVP_MAC_init(ctx, key.data(), key.size(), nullptr) != 1) fail("HMAC-SHA1");
    for (auto part : parts) {
        if (!part.empty() && EVP_MAC_update(ctx, part.data(), part.size()) != 1) fail("HMAC-SHA1");
    }
    Sha1Mac out{};
    std::size_t len = 0;
    if (EVP_MAC_final(ctx, out.data(), &len, out.size()) != 1 || len != out.size()) fail("HMAC-SHA1");
    return out;
}

std::array<std::uint8_t, 16> md5(std::span<const std::uint8_t> data) {
    std::array<std::uint8_t, 16> out{};
    unsigned int len = 0;
    if (EVP_Digest(data.data(), data.size(), out.data(), &len, EVP_md5(), nullptr) != 1 || len != out.size()) fail("MD5");
    return out;
}

bool equal_constant_time(std::span<const std::uint8_t> a, std::span<const std::uint8_t> b) {
    return a.size() == b.size() && CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

}  // namespace vd_stun::crypto
