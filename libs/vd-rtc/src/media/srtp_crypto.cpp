/*
 * Supplies libsrtp with AES-128 counter mode and HMAC-SHA1 built on OpenSSL, as two tables of
 * callbacks. For each, alloc creates the state, init keys it, and the per-packet calls reuse that
 * keyed state: set_iv then encrypt for the cipher, start then update and compute for the hash. The
 * per-packet calls change the state, so one cipher or hash object cannot serve two threads at
 * once. install_openssl_crypto borrows libsrtp's test vectors and registers both tables.
 */
#include "srtp_crypto.hpp"

#include <openssl/evp.h>
#include <srtp2/auth.h>
#include <srtp2/cipher.h>

#include <cstdlib>
#include <cstdint>
#include <cstring>
#include <new>

extern "C" {
// libsrtp's own types, whose test vectors ours must pass.
extern const srtp_cipher_type_t srtp_aes_icm_128;
extern const srtp_auth_type_t srtp_hmac;
}

namespace vd_rtc::media::detail {

namespace {

// libsrtp passes key and salt as one 30-byte key, hence the sum checked in icm_alloc.
constexpr int kAesKey = 16;
constexpr int kSalt = 14;

// AES-128 in counter mode as RFC 3711 4.1.1 uses it: the counter is the salt XOR the
// packet's IV, and blocks are counted in its low bits.
struct Icm {
    EVP_CIPHER_CTX* ctx = nullptr;
    // The salt fills 14 bytes and the last two stay zero, so the XOR in icm_set_iv leaves the IV's
    // low 16 bits, where blocks are counted, unchanged.
    std::uint8_t salt[16] = {};
};

// Declared ahead because icm_alloc needs the table's address while the table itself lists
// icm_alloc.
const srtp_cipher_type_t* icm_type();

srtp_err_status_t icm_alloc(srtp_cipher_pointer_t* cp, int key_len, int) {
    if (key_len != kAesKey + kSalt) return srtp_err_status_bad_param;
    // The outer object comes from calloc and the state from new; icm_dealloc releases them with
    // free and delete to match.
    auto* cipher = static_cast<srtp_cipher_t*>(std::calloc(1, sizeof(srtp_cipher_t)));
    auto* state = new (std::nothrow) Icm;
    // Any of the three allocations may fail; the branch releases whichever succeeded, and freeing
    // a null context does nothing.
    if (!cipher || !state || !(state->ctx = EVP_CIPHER_CTX_new())) {
        if (state) EVP_CIPHER_CTX_free(state->ctx);
        delete state;
        std::free(cipher);
        return srtp_err_status_alloc_fail;
    }
    cipher->type = icm_type();
    cipher->state = state;
    cipher->key_len = key_len;
    cipher->algorithm = SRTP_AES_ICM_128;
    *cp = cipher;
    return srtp_err_status_ok;
}

srtp_err_status_t icm_dealloc(srtp_cipher_pointer_t c) {
    auto* state = static_cast<Icm*>(c->state);
    EVP_CIPHER_CTX_free(state->ctx);
    OPENSSL_cleanse(state->salt, sizeof state->salt);
    delete state;
    std::free(c);
    return srtp_err_status_ok;
}

// Expands the AES key once per session. The first 16 bytes are the key and the next 14 the salt;
// the counter is supplied later by icm_set_iv.
srtp_err_status_t icm_init(void* s, const std::uint8_t* key) {
    auto* state = static_cast<Icm*>(s);
    std::memset(state->salt, 0, sizeof state->salt);
    std::memcpy(state->salt, key + kAesKey, kSalt);
    if (EVP_EncryptInit_ex(state->ctx, EVP_aes_128_ctr(), nullptr, key, nullptr) != 1) return srtp_err_status_init_fail;
    return srtp_err_status_ok;
}

// Starts a new keystream for a packet, discarding any unused part of the previous one. It must run
// after icm_init and before the packet's first icm_encrypt.
srtp_err_status_t icm_set_iv(void* s, std::uint8_t* iv, srtp_cipher_direction_t) {
    auto* state = static_cast<Icm*>(s);
    std::uint8_t counter[16];
    for (int i = 0; i < 16; ++i) counter[i] = static_cast<std::uint8_t>(state->salt[i] ^ iv[i]);
    // A new IV on the keyed context: no key schedule per packet.
    if (EVP_EncryptInit_ex(state->ctx, nullptr, nullptr, nullptr, counter) != 1) return srtp_err_status_cipher_fail;
    return srtp_err_status_ok;
}

// Works in place for both directions, since XOR with the same keystream also decrypts. Counter
// mode does not change the length, so *octets is left alone; successive calls continue the
// keystream.
srtp_err_status_t icm_encrypt(void* s, std::uint8_t* buffer, unsigned int* octets) {
    auto* state = static_cast<Icm*>(s);
    int out = 0;
    if (*octets > static_cast<unsigned>(INT32_MAX)) return srtp_err_status_bad_param;
    if (EVP_EncryptUpdate(state->ctx, buffer, &out, buffer, static_cast<int>(*octets)) != 1)
        return srtp_err_status_cipher_fail;
    return srtp_err_status_ok;
}

// The null callbacks are those for associated data and a cipher tag, which counter mode does not
// have. The table is not const because its test data is filled in at installation.
srtp_cipher_type_t kIcm = {
    icm_alloc, icm_dealloc, icm_init, nullptr, icm_encrypt, icm_encrypt, icm_set_iv, nullptr,
    "AES-128 counter mode (OpenSSL)", nullptr, SRTP_AES_ICM_128,
};
const srtp_cipher_type_t* icm_type() { return &kIcm; }

// HMAC-SHA1 with the inner and outer hash states keyed once; each packet starts from copies.
struct Hmac {
    // The two keyed contexts are written by hmac_init and then just copied from; work is the one
    // that changes with each packet.
    EVP_MD_CTX* inner_keyed = nullptr;
    EVP_MD_CTX* outer_keyed = nullptr;
    EVP_MD_CTX* work = nullptr;
};

const srtp_auth_type_t* hmac_type();

// Accepts a partly built state, because freeing a null digest context does nothing; hmac_alloc
// relies on that.
void free_hmac(Hmac* state) {
    EVP_MD_CTX_free(state->inner_keyed);
    EVP_MD_CTX_free(state->outer_keyed);
    EVP_MD_CTX_free(state->work);
    delete state;
}

srtp_err_status_t hmac_alloc(srtp_auth_pointer_t* ap, int key_len, int out_len) {
    // 20 bytes is the size of a SHA-1 digest, so no longer tag can be cut from it. Keys of that
    // size also fit SHA-1's 64-byte block and need no hashing first.
    if (key_len < 0 || key_len > 20 || out_len < 0 || out_len > 20) return srtp_err_status_bad_param;
    auto* auth = static_cast<srtp_auth_t*>(std::calloc(1, sizeof(srtp_auth_t)));
    auto* state = new (std::nothrow) Hmac;
    if (state) {
        state->inner_keyed = EVP_MD_CTX_new();
        state->outer_keyed = EVP_MD_CTX_new();
        state->work = EVP_MD_CTX_new();
    }
    if (!auth || !state || !state->inner_keyed || !state->outer_keyed || !state->work) {
        if (state) free_hmac(state);
        std::free(auth);
        return srtp_err_status_alloc_fail;
    }
    auth->type = hmac_type();
    auth->state = state;
    auth->out_len = out_len;
    auth->key_len = key_len;
    auth->prefix_len = 0;
    *ap = auth;
    return srtp_err_status_ok;
}

srtp_err_status_t hmac_dealloc(srtp_auth_pointer_t a) {
    free_hmac(static_cast<Hmac*>(a->state));
    std::free(a);
    return srtp_err_status_ok;
}

// Absorbs the padded key blocks once. A key byte 0x0B gives 0x3D in the inner pad and 0x57 in the
// outer; positions past the key's end count as zero and give 0x36 and 0x5C.
srtp_err_status_t hmac_init(void* s, const std::uint8_t* key, int key_len) {
    auto* state = static_cast<Hmac*>(s);
    std::uint8_t ipad[64], opad[64];
    for (int i = 0; i < 64; ++i) {
        const std::uint8_t k = i < key_len ? key[i] : 0;
        ipad[i] = static_cast<std::uint8_t>(k ^ 0x36);
        opad[i] = static_cast<std::uint8_t>(k ^ 0x5C);
    }
    const bool ok = EVP_DigestInit_ex(state->inner_keyed, EVP_sha1(), nullptr) == 1 &&
                    EVP_DigestUpdate(state->inner_keyed, ipad, sizeof ipad) == 1 &&
                    EVP_DigestInit_ex(state->outer_keyed, EVP_sha1(), nullptr) == 1 &&
                    EVP_DigestUpdate(state->outer_keyed, opad, sizeof opad) == 1;
    // The pads are the key XOR a constant, so they reveal it and are wiped on success and failure
    // alike.
    OPENSSL_cleanse(ipad, sizeof ipad);
    OPENSSL_cleanse(opad, sizeof opad);
    return ok ? srtp_err_status_ok : srtp_err_status_init_fail;
}

// Copying over work drops whatever the last packet left there, so this must run before update or
// compute for each message.
srtp_err_status_t hmac_start(void* s) {
    auto* state = static_cast<Hmac*>(s);
    return EVP_MD_CTX_copy_ex(state->work, state->inner_keyed) == 1 ? srtp_err_status_ok : srtp_err_status_auth_fail;
}

srtp_err_status_t hmac_update(void* s, const std::uint8_t* buffer, int octets) {
    auto* state = static_cast<Hmac*>(s);
    if (octets < 0) return srtp_err_status_bad_param;
    return EVP_DigestUpdate(state->work, buffer, static_cast<std::size_t>(octets)) == 1 ? srtp_err_status_ok
                                                                                       : srtp_err_status_auth_fail;
}

// Adds the last piece of the message, finishes the inner hash, then feeds its digest to a copy of
// the outer state. Afterwards work is finalised, so the next message needs hmac_start again.
srtp_err_status_t hmac_compute(void* s, const std::uint8_t* buffer, int octets, int tag_len, std::uint8_t* tag) {
    auto* state = static_cast<Hmac*>(s);
    if (octets < 0 || tag_len < 0 || tag_len > 20) return srtp_err_status_bad_param;
    std::uint8_t inner[EVP_MAX_MD_SIZE], outer[EVP_MAX_MD_SIZE];
    unsigned int n = 0;
    if (EVP_DigestUpdate(state->work, buffer, static_cast<std::size_t>(octets)) != 1 ||
        EVP_DigestFinal_ex(state->work, inner, &n) != 1 || EVP_MD_CTX_copy_ex(state->work, state->outer_keyed) != 1 ||
        EVP_DigestUpdate(state->work, inner, n) != 1 || EVP_DigestFinal_ex(state->work, outer, &n) != 1)
        return srtp_err_status_auth_fail;
    // The tag is the front of the digest: an 80-bit tag takes the first 10 of 20 bytes.
    std::memcpy(tag, outer, static_cast<std::size_t>(tag_len));
    return srtp_err_status_ok;
}

srtp_auth_type_t kHmac = {
    hmac_alloc, hmac_dealloc, hmac_init, hmac_compute, hmac_update, hmac_start,
    "HMAC-SHA1 (OpenSSL)", nullptr, SRTP_HMAC_SHA1,
};
const srtp_auth_type_t* hmac_type() { return &kHmac; }

}  // namespace

// Must copy the test data before registering, since registration runs it. The tables have static
// storage because libsrtp keeps pointers to them; the hash is registered only if the cipher was
// accepted.
bool install_openssl_crypto() {
    // libsrtp runs the test vectors given with a type before it takes it: those of its own.
    kIcm.test_data = srtp_aes_icm_128.test_data;
    kHmac.test_data = srtp_hmac.test_data;
    return srtp_replace_cipher_type(&kIcm, SRTP_AES_ICM_128) == srtp_err_status_ok &&
           srtp_replace_auth_type(&kHmac, SRTP_HMAC_SHA1) == srtp_err_status_ok;
}

}  // namespace vd_rtc::media::detail
